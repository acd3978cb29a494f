#pragma once

#include "app/desktop/floating_panel_layout.h"
#include "app/desktop/model_readiness_overlay.h"
#include "platform/main_queue.h"

#include <memory>
#include <string>

namespace vellorquin::ui {

class FloatingPanel;

// The notice in the top-right corner of the main monitor that tells what the resident local recogniser is
// doing. It shows only when the phase changes; ready hides itself after 3 s, failed after 8 s, warming stays.
// It cannot be clicked.
class QtModelReadinessOverlay final : public ModelReadinessOverlay {
public:
    struct State {
        std::string title = "Warming local Whisper";
        std::string detail = "Preparing the model. First-time graphics setup can take longer.";
        bool warming = true;
    };

    explicit QtModelReadinessOverlay(platform::MainQueue& queue);
    ~QtModelReadinessOverlay() override;

    void update(const std::string& message, bool ready) override;
    void hide() override;

    const State& state() const { return state_; }
    bool isShown() const;
    FloatingPanel* panel() const { return panel_.get(); }

private:
    void cancelDismissal() { ++dismissal_; }

    platform::MainQueue& queue_;
    State state_;
    std::unique_ptr<FloatingPanel> panel_;
    floating_panels::ModelReadinessNotifications notifications_;
    // The pending automatic hide runs only while this still has the value it had when scheduled.
    std::shared_ptr<std::uint64_t> lifetime_ = std::make_shared<std::uint64_t>(0);
    std::uint64_t dismissal_ = 0;
};

} // namespace vellorquin::ui
