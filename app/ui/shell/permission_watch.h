#pragma once

#include "platform/permission_probe.h"

#include <QObject>
#include <functional>
#include <memory>

class QTimer;

namespace vellorquin::ui {

// The desktop's permission probe, whose checks talk to the sound, display and accessibility servers, read off
// the GUI thread: once when started and then every second until stopped, one read at a time. Each answer is
// handed over on the GUI thread while the watch exists.
class PermissionWatch final : public QObject {
public:
    using Answer = std::function<void(const platform::PermissionStatus&)>;

    PermissionWatch(std::shared_ptr<platform::PermissionProbe> probe, Answer answer, QObject* parent);

    void start();
    void stop();
    // Reads the probe now, unless a read is under way.
    void read();

private:
    std::shared_ptr<platform::PermissionProbe> probe_;
    Answer answer_;
    QTimer* timer_;
    bool reading_ = false;
};

} // namespace vellorquin::ui
