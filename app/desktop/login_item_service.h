#pragma once

namespace vellorquin {

// Starting the application when the user logs in.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    // Does nothing when the wanted state is already in place. Throws ProviderError when it cannot be set.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace vellorquin
