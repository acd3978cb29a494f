#pragma once

#include "app/library/dictation_mode.h"
#include "platform/uuid.h"

#include <functional>
#include <optional>
#include <vector>

namespace vellorquin {

// The floating mode chooser shown under the pointer.
class ModeSwitcherPanel {
public:
    using ModeCallback = std::function<void(const platform::Uuid&)>;

    virtual ~ModeSwitcherPanel() = default;

    // Does nothing for an empty list. Otherwise highlights the mode with `selectedID` (else the first) and
    // shows the panel; choosing calls onChoose, choosing and recording calls onRecord, with the mode's id.
    virtual void show(const std::vector<DictationMode>& modes, std::optional<platform::Uuid> selectedID,
                      ModeCallback onChoose, ModeCallback onRecord) = 0;
    virtual void hide() = 0;
};

} // namespace vellorquin
