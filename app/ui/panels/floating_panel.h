#pragma once

#include "app/desktop/floating_panel_layout.h"
#include "platform/window_system.h"

#include <QColor>
#include <QWidget>
#include <vector>

namespace vellorquin::ui {

// The monitors as Qt sees them, in display order, and the pointer.
std::vector<platform::Monitor> currentMonitors();
floating_panels::Point pointerPosition();

// Colours the panels share.
namespace panel_colors {
inline const QColor kPurple{175, 82, 222};
inline const QColor kMint{0, 190, 180};
inline const QColor kText{29, 29, 31};
inline const QColor kSecondary{110, 110, 115};
inline const QColor kWarning{255, 149, 0};
} // namespace panel_colors

// A small floating window above everything else, on every desktop, that never takes the focus from the
// program the user works in: unmanaged by the window manager, never activated. Where a compositor runs its
// rounded background is translucent; elsewhere the window is opaque.
class FloatingPanel : public QWidget {
public:
    enum class Input { accepted, ignored };
    FloatingPanel(Input input, int cornerRadius);

    void placeAt(const platform::Rect& frame);
    // Shows the panel in front without activating this application.
    void present();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cornerRadius_;
    bool translucent_;
};

} // namespace vellorquin::ui
