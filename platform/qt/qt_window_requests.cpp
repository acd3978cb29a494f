#include "platform/qt/qt_window_requests.h"

#include <QGuiApplication>
#include <X11/Xlib.h>

namespace platform {

void settleQtWindowRequests() {
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    // Xlib shares Qt's connection: its round trip comes after what Qt has queued, and Qt's event queue keeps
    // the events that arrive meanwhile.
    if (display)
        XSync(display, False);
}

} // namespace platform
