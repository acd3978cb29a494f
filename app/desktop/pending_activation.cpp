#include "app/desktop/pending_activation.h"

namespace vellorquin {

PendingActivation::PendingActivation(platform::WindowSystem* windows, pid_t ownProcess)
    : windows_(windows), ownProcess_(ownProcess) {}

void PendingActivation::ask() {
    Ask now;
    if (windows_)
        if (const auto front = windows_->frontApplication())
            now.front = front->window;
    asked_ = now;
}

bool PendingActivation::due(platform::WindowId window) {
    if (!asked_)
        return false;
    const Ask then = *asked_;
    asked_.reset();
    if (!windows_)
        return true;
    const std::optional<platform::FrontApplication> now = windows_->frontApplication();
    if (!now || now->window == window)
        return false; // the window manager's answer, or one still to come
    return now->pid == ownProcess_ || now->window == then.front;
}

} // namespace vellorquin
