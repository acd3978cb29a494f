#include "platform/qt/qt_main_queue.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace platform {

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() {
    closeToExternalWork();
}

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(Duration delay, std::function<void()> work) {
    const TimePoint due = now() + std::max(delay, Duration::zero());
    QObject* context = context_.get();
    // The timer is started on the queue's thread (a timer belongs to the thread that starts it), for the time
    // that is left then.
    post([this, context, due, work = std::move(work)]() mutable {
        // Rounded up, so that work never runs before it is due.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now(), Duration::zero()));
        const auto interval = static_cast<int>(
            std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max()));
        QTimer::singleShot(interval, Qt::PreciseTimer, context, std::move(work));
    });
}

} // namespace platform
