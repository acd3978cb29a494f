#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {

SystemError::SystemError(const std::string& what, int code) : Error(what), code_(code) {}

void throwErrno(const std::string& operation) {
    const int code = errno;
    throw SystemError(operation + ": " + std::strerror(code), code);
}

} // namespace platform
