#include "app/library/set_aside_libraries.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/json.h"
#include "platform/private_files.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

namespace vellorquin {
namespace {

constexpr std::string_view kPrefix = "library-unreadable-";
constexpr std::string_view kExtension = ".json";

bool isCopyName(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension))
        return false;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kExtension.size());
    return platform::Uuid::parse(name).has_value();
}

} // namespace

SetAsideLibraries::SetAsideLibraries(const std::filesystem::path& root) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!isCopyName(it->path().filename().string()) || !it->is_regular_file(error))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.good() || in.eof())
            texts_.push_back(std::move(text));
    }
}

std::filesystem::path SetAsideLibraries::newCopy(const std::filesystem::path& root) {
    return root / (std::string(kPrefix) + platform::Uuid::random().string() + std::string(kExtension));
}

std::string SetAsideLibraries::setAside(int folder, const std::string& name) {
    const std::string copy = newCopy({}).filename().string();
    if (::renameat(folder, name.c_str(), folder, copy.c_str()) != 0)
        platform::throwErrno("Could not set " + name + " aside as " + copy);
    const platform::FileDescriptor kept(::openat(folder, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (kept.get() < 0 || ::fstat(kept.get(), &st) != 0)
        platform::throwErrno("Could not examine " + copy);
    // Where the folder's file system keeps no permissions, the folder is said not to be private already.
    platform::private_files::restrictMode(kept.get(), st.st_mode, 0600);
    return copy;
}

bool SetAsideLibraries::names(const std::string& file) const {
    if (texts_.empty())
        return false;
    std::string forms[2];
    try {
        forms[0] = platform::writeJson(platform::Json(file), {.escapeSlashes = true});
        forms[1] = platform::writeJson(platform::Json(file), {.escapeSlashes = false});
    } catch (const std::exception&) {
        return false; // not UTF-8: no library names it
    }
    return std::ranges::any_of(texts_, [&forms](const std::string& text) {
        return text.find(forms[0]) != std::string::npos || text.find(forms[1]) != std::string::npos;
    });
}

} // namespace vellorquin
