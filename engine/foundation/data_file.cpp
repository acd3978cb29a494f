#include "engine/foundation/data_file.h"

#include "platform/error.h"
#include "platform/unicode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvenna {
namespace {

[[noreturn]] void throwUnreadable(const std::filesystem::path& file, std::string_view what, int code,
                                  const std::string& reason) {
    throw platform::SystemError("Cannot read " + std::string(what) + file.string() + ": " + reason, code);
}

[[noreturn]] void throwUnreadable(const std::filesystem::path& file, std::string_view what, int code) {
    throwUnreadable(file, what, code, std::strerror(code));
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

std::string readTextDataFile(const std::filesystem::path& file, std::string_view what) {
    std::string bytes = readDataFile(file, what);
    if (const auto offset = platform::unicode::firstInvalidUtf8Offset(bytes))
        throwUnreadable(file, what, EILSEQ, "not valid UTF-8 at byte " + std::to_string(*offset));
    return bytes;
}

} // namespace corvenna
