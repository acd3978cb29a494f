#pragma once

#include <stdexcept>
#include <string>

namespace vellorquin {

// Base of every error the application throws; what() is the user-facing English message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's own message error: a full sentence saying what failed and what to do next.
class AppError : public Error {
public:
    explicit AppError(const std::string& message) : Error(message) {}
};

} // namespace vellorquin
