#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A file or folder as messages name it: its path in double quotes, e.g. "/home/ann/Recording.wav" (with
// the quotes).
std::string quotedPath(const std::filesystem::path& path);

} // namespace platform
