#include "app/desktop/focus_return.h"

namespace vellorquin {

FocusReturn::FocusReturn(platform::WindowSystem* windows, pid_t ownProcess)
    : windows_(windows), ownProcess_(ownProcess) {}

bool FocusReturn::ownsKeyboard(const std::optional<platform::FrontApplication>& front) const {
    return front && front->pid == ownProcess_;
}

void FocusReturn::note() {
    if (!windows_)
        return;
    const std::optional<platform::FrontApplication> front = windows_->frontApplication();
    if (front && !ownsKeyboard(front))
        owner_ = front->window;
}

void FocusReturn::giveBack() {
    const std::optional<platform::WindowId> owner = owner_;
    forget();
    if (!owner || !windows_)
        return;
    const std::optional<platform::FrontApplication> front = windows_->frontApplication();
    // Nobody's: our window has closed and the window manager has not chosen the next one yet.
    if (!front || ownsKeyboard(front))
        windows_->activate(*owner);
}

void FocusReturn::forget() {
    owner_.reset();
}

} // namespace vellorquin
