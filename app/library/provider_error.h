#pragma once

#include "app/library/app_error.h"

#include <string>

namespace vellorquin {

// The message error of capture, providers, child processes and credentials.
class ProviderError : public Error {
public:
    explicit ProviderError(const std::string& message) : Error(message) {}
};

} // namespace vellorquin
