#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Base of every error thrown by the platform layer; what() is the English message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed system call, with errno kept so callers can tell causes apart.
class SystemError : public Error {
public:
    SystemError(const std::string& what, int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Throws SystemError for the current errno, naming the operation.
[[noreturn]] void throwErrno(const std::string& operation);

// The message of a caught failure: what() of a standard exception; `fallback` for anything else, and for no
// failure at all.
std::string describe(const std::exception_ptr& failure, std::string_view fallback);

// Why a caught failure happened, without the file its message names, for a caller that says the file itself:
// the system's words for a SystemError's code ("No space left on device"); what() of any other.
std::string reasonOf(const std::exception& failure);

} // namespace platform
