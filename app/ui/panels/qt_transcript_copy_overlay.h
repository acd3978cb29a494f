#pragma once

#include "app/desktop/transcript_copy_overlay.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"

#include <memory>
#include <string>

namespace vellorquin::ui {

class FloatingPanel;

// The panel near the bottom of the monitor under the pointer that offers a transcript that was not pasted.
// It hides itself 3 s after it is shown unless the pointer rests on it, and 3 s after the pointer leaves.
class QtTranscriptCopyOverlay final : public TranscriptCopyOverlay {
public:
    struct State {
        std::string text;
        bool copied = false;
    };

    QtTranscriptCopyOverlay(platform::MainQueue& queue, platform::Pasteboard& pasteboard);
    ~QtTranscriptCopyOverlay() override;

    void show(const std::string& text) override;
    void hide() override;

    // The panel's actions: the copy button, and the pointer entering (true) or leaving (false).
    void copy();
    void hover(bool inside);

    const State& state() const { return state_; }
    bool isShown() const;
    FloatingPanel* panel() const { return panel_.get(); }

    static constexpr std::chrono::seconds kDismissalDelay{3};

private:
    void scheduleDismissal();

    platform::MainQueue& queue_;
    platform::Pasteboard& pasteboard_;
    State state_;
    bool hovering_ = false;
    std::unique_ptr<FloatingPanel> panel_;
    std::shared_ptr<std::uint64_t> lifetime_ = std::make_shared<std::uint64_t>(0);
    std::uint64_t dismissal_ = 0;
};

} // namespace vellorquin::ui
