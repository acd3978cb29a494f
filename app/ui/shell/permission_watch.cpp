#include "app/ui/shell/permission_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <thread>

namespace vellorquin::ui {

PermissionWatch::PermissionWatch(std::shared_ptr<platform::PermissionProbe> probe, Answer answer,
                                 QObject* parent)
    : QObject(parent), probe_(std::move(probe)), answer_(std::move(answer)), timer_(new QTimer(this)) {
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { read(); });
}

void PermissionWatch::start() {
    read();
    timer_->start();
}

void PermissionWatch::stop() {
    timer_->stop();
}

void PermissionWatch::read() {
    if (reading_)
        return;
    reading_ = true;
    QPointer<PermissionWatch> self(this);
    std::thread([self, probe = probe_] {
        const platform::PermissionStatus status = probe->read();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status] {
                if (self) {
                    self->reading_ = false;
                    self->answer_(status);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace vellorquin::ui
