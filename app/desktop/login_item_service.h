#pragma once

namespace vellorquin {

// Starting the application when the user logs in.
class LoginItemService {
public:
    // Where the login item stands: registered and on, not registered, waiting for the user's approval in the
    // system's settings, or impossible because the application is not installed where a login item can start
    // it.
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItemService() = default;

    // Does nothing when the wanted state is already in place. Throws ProviderError when it cannot be set.
    virtual void setEnabled(bool enabled) = 0;
    virtual Status status() const = 0;
};

} // namespace vellorquin
