#pragma once

#include <filesystem>
#include <string>

// Removing what is no longer wanted (temporary files, leftovers of failed work), where a file that is already
// gone, or one that cannot be removed, is no concern of the caller.
namespace platform {

// Removes a file, a link or an empty folder.
void removeIgnoringErrors(const std::filesystem::path& path) noexcept;

// Removes a file or a folder with everything in it, as far as it can.
void removeAllIgnoringErrors(const std::filesystem::path& path) noexcept;

// The same for the entry `name` of the open folder `folder`, descending only into real folders opened without
// following links: a link anywhere below is removed itself, never followed, even one swapped in meanwhile.
void removeAllAtIgnoringErrors(int folder, const std::string& name) noexcept;

} // namespace platform
