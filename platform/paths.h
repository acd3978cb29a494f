#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::paths {

// XDG base folders, from the environment or their documented defaults under $HOME.
std::filesystem::path dataHome();   // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome(); // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cacheHome();  // $XDG_CACHE_HOME or ~/.cache

// The application's library folder: dataHome()/"Vellorquin".
std::filesystem::path libraryFolder();

// The per-user folder of temporary work, cacheHome()/"Vellorquin"/"Temporary", created 0700 and checked to be
// a real directory owned by this user. It holds each run's temporary folder, and what the runs share.
std::filesystem::path sharedTemporaryFolder();

// This run's temporary folder: a folder of its own in sharedTemporaryFolder() (platform/run_folder.h), made
// 0700 on first use and locked while the process lives.
std::filesystem::path temporaryFolder();

// The path with a leading "~" expanded: "~" or "~/..." to the home folder ($HOME, else the user database),
// "~name" or "~name/..." to that user's home folder. Anything else, and "~name" of an unknown user, is
// returned unchanged.
std::string expandingTilde(std::string_view path);

// The path made absolute and lexically standardized: no "." or ".." components, no repeated or trailing "/".
std::string standardized(std::string_view path);

} // namespace platform::paths
