#pragma once

#include <filesystem>
#include <string_view>

// Files the system writes for itself: folders 0700, files 0600, written atomically.
namespace platform::private_files {

// Creates the folder and any missing parents with mode 0700; existing folders are left as they are.
void createDirectories(const std::filesystem::path& folder);

// Writes the bytes to a new temporary file beside the destination (O_EXCL, 0600), flushes it, renames it over
// the destination and flushes the folder. The temporary file never survives a failure.
void writeAtomically(const std::filesystem::path& destination, std::string_view bytes);

// Checks that a folder is a real directory (not a link) owned by the current user; throws Error otherwise.
void requireOwnedDirectory(const std::filesystem::path& folder);

// Moves a file into place; when rename fails with EXDEV (another filesystem) it copies, flushes and renames.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform::private_files
