#include "engine/synthesis/frontend/data_file.h"

#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvenna {
namespace {

[[noreturn]] void throwUnreadable(const std::filesystem::path& file, int code) {
    throw platform::SystemError("Cannot read " + file.string() + ": " + std::strerror(code), code);
}

} // namespace

std::string readDataFile(const std::filesystem::path& file) {
    // A folder opens as a stream that reads as empty; say what it is instead.
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored))
        throwUnreadable(file, EISDIR);
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throwUnreadable(file, errno != 0 ? errno : EIO);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throwUnreadable(file, errno != 0 ? errno : EIO);
    return std::move(bytes).str();
}

} // namespace corvenna
