#pragma once

#include <filesystem>

namespace corvenna::TtsCacheDirectory {

// The synthesis engines' cache of downloaded models and auxiliary files: "corvenna" in the user's cache
// folder ($XDG_CACHE_HOME, by default ~/.cache). Created (0700, with missing parents) when nothing is at that
// path; anything already there is returned as it is. Throws platform::Error when the folder cannot be made.
std::filesystem::path ensure();

} // namespace corvenna::TtsCacheDirectory
