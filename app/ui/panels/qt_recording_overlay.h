#pragma once

#include "app/desktop/floating_panel_layout.h"
#include "app/desktop/recording_overlay.h"

#include <memory>
#include <string>

namespace vellorquin::ui {

class FloatingPanel;

// What the recording indicator shows.
struct OverlayState {
    std::string text = "Listening…";
    float level = 0; // 0 to 1
    RecordingOverlayStyle style = RecordingOverlayStyle::classic;
    bool message = false; // a message in place of the status: a warning sign, no level, no hint
};

// The recording indicator: a small panel at the bottom centre of the monitor under the pointer with the
// status text, the microphone level and, in the classic style, the "Esc" hint. The panel is made on the first
// visible show and kept; it follows the pointer's monitor on every show. A message grows the panel upwards to
// hold up to kMessageLines lines.
class QtRecordingOverlay final : public RecordingOverlay {
public:
    QtRecordingOverlay();
    ~QtRecordingOverlay() override;

    void show(const std::string& text, float level, RecordingOverlayStyle style) override;
    void showMessage(const std::string& text, RecordingOverlayStyle style) override;
    void hidePanel() override;
    static constexpr int kMessageLines = 4;
    void update(const std::string& text, float level);

    const OverlayState& state() const { return state_; }
    // The panel once made (for tests and pictures).
    FloatingPanel* panel() const { return panel_.get(); }

private:
    void present(RecordingOverlayStyle style);

    OverlayState state_;
    std::unique_ptr<FloatingPanel> panel_;
};

} // namespace vellorquin::ui
