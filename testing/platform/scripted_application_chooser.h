#pragma once

#include "platform/application_chooser.h"

#include <deque>
#include <optional>
#include <string>

namespace platform {

// An application chooser for tests: answers with the ids queued beforehand, as if the user had picked them,
// and cancels when none is queued. Counts how often it was shown.
class ScriptedApplicationChooser final : public ApplicationChooser {
public:
    // Queues the next answer; nothing means that the user cancels.
    void answer(std::optional<std::string> id) { answers_.push_back(std::move(id)); }

    std::optional<std::string> chooseApplication() override {
        ++shown;
        if (answers_.empty())
            return std::nullopt;
        std::optional<std::string> id = std::move(answers_.front());
        answers_.pop_front();
        return id;
    }

    int shown = 0;

private:
    std::deque<std::optional<std::string>> answers_;
};

} // namespace platform
