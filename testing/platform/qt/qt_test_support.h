#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace platform::qt_testing {

// Runs the Qt event loop until `done` holds; false when it did not within `limitMilliseconds`.
// The limit only catches a hang, on a loaded two-processor machine too.
inline bool processEventsUntil(const std::function<bool()>& done, int limitMilliseconds = 120'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace platform::qt_testing
