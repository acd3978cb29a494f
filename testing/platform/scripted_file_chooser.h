#pragma once

#include "platform/file_chooser.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// A chooser for tests: answers with the paths queued beforehand, as if the user had picked them, and
// cancels when none is queued. Keeps every request it was shown.
class ScriptedFileChooser final : public FileChooser {
public:
    // Queues the next answer; nothing means that the user cancels.
    void answerOpen(std::optional<std::filesystem::path> path) { openAnswers_.push_back(std::move(path)); }
    void answerSave(std::optional<std::filesystem::path> path) { saveAnswers_.push_back(std::move(path)); }

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenFileRequest& request) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SaveFileRequest& request) override;

    const std::vector<OpenFileRequest>& openRequests() const { return openRequests_; }
    const std::vector<SaveFileRequest>& saveRequests() const { return saveRequests_; }

private:
    std::vector<std::optional<std::filesystem::path>> openAnswers_;
    std::vector<std::optional<std::filesystem::path>> saveAnswers_;
    std::vector<OpenFileRequest> openRequests_;
    std::vector<SaveFileRequest> saveRequests_;
};

} // namespace platform
