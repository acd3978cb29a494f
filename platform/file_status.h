#pragma once

#include <filesystem>

// What stands at a path, looked at without following a link there: a link is an entry of its own, never the
// file it points to.
namespace platform {

// Whether anything stands at `path` (a file, a folder, a link, even one that points nowhere); false as well
// when that cannot be told (a folder on the way that cannot be searched).
bool entryExists(const std::filesystem::path& path) noexcept;

// Whether `path` is a regular file itself, not a link to one.
bool isRegularFileEntry(const std::filesystem::path& path) noexcept;

} // namespace platform
