#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

SystemError::SystemError(const std::string& what, int code) : Error(what), code_(code) {}

void throwErrno(const std::string& operation) {
    const int code = errno;
    throw SystemError(operation + ": " + std::strerror(code), code);
}

std::string describe(const std::exception_ptr& failure, std::string_view fallback) {
    if (!failure)
        return std::string(fallback);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return std::string(fallback);
    }
}

std::string reasonOf(const std::exception& failure) {
    if (const auto* system = dynamic_cast<const SystemError*>(&failure))
        return std::generic_category().message(system->code());
    return failure.what();
}

} // namespace platform
