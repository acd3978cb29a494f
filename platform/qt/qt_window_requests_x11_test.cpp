// Qt on a private X server (testing/with-x11-display) beside a connection of the test's own: the server keeps
// no order between connections, and the test makes it take the other connection's request first by holding
// the server for that connection while Qt hides its window.
#include "platform/qt/qt_window_requests.h"
#include "testing/eventually.h"

#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>
// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testing_support::eventually;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using OwnedDisplay = std::unique_ptr<Display, DisplayCloser>;

TEST(QtWindowRequests, WhatAnotherConnectionAsksAfterASettleComesAfterWhatQtAsked) {
    const OwnedDisplay observer(XOpenDisplay(nullptr));
    const OwnedDisplay other(XOpenDisplay(nullptr));
    ASSERT_TRUE(observer && other);
    QWidget window;
    window.resize(200, 100);
    window.show();
    const Window id = window.winId();
    const Window root = DefaultRootWindow(observer.get());
    ASSERT_TRUE(eventually([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(observer.get(), id, &attributes) && attributes.map_state == IsViewable;
    }));
    XSelectInput(observer.get(), id, StructureNotifyMask);
    XSelectInput(observer.get(), root, PropertyChangeMask);
    XSync(observer.get(), True);

    // While the other connection holds the server, Qt's requests wait; the other's own go through at once.
    XGrabServer(other.get());
    XSync(other.get(), False);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        XUngrabServer(other.get());
        XFlush(other.get());
    });
    window.hide();
    platform::settleQtWindowRequests();
    const Atom marker = XInternAtom(other.get(), "LUMARET_TEST_MARKER", False);
    const unsigned char value = 1;
    XChangeProperty(other.get(), root, marker, XA_CARDINAL, 8, PropModeReplace, &value, 1);
    XFlush(other.get());
    release.join();

    std::vector<int> seen; // in the order the server carried them out
    ASSERT_TRUE(eventually([&] {
        while (XPending(observer.get()) > 0) {
            XEvent event;
            XNextEvent(observer.get(), &event);
            if (event.type == UnmapNotify && event.xunmap.window == id)
                seen.push_back(UnmapNotify);
            if (event.type == PropertyNotify && event.xproperty.atom == marker)
                seen.push_back(PropertyNotify);
        }
        return seen.size() >= 2;
    }));
    EXPECT_EQ(seen, (std::vector<int>{UnmapNotify, PropertyNotify}))
        << "the other connection's request came before Qt's hiding of its window";
}

} // namespace
