#include "engine/foundation/data_file.h"

#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvenna {
namespace {

[[noreturn]] void throwUnreadable(const std::filesystem::path& file, std::string_view what, int code) {
    throw platform::SystemError(
        "Cannot read " + std::string(what) + file.string() + ": " + std::strerror(code), code);
}

} // namespace

std::string readDataFile(const std::filesystem::path& file, std::string_view what) {
    // A folder opens as a stream that reads as empty; say what it is instead.
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored))
        throwUnreadable(file, what, EISDIR);
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throwUnreadable(file, what, errno != 0 ? errno : EIO);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throwUnreadable(file, what, errno != 0 ? errno : EIO);
    return std::move(bytes).str();
}

} // namespace corvenna
