#pragma once

#include <filesystem>
#include <string>

namespace vellorquin {

// The folder of recordings in progress and their snapshots: the per-user temporary folder (0700, owned by
// this user, not a link), created on demand. Its failure is thrown as the file system reports it.
std::filesystem::path captureFolder();

// A new file name in the capture folder: a new UUID with the extension, after an optional prefix.
std::filesystem::path newCaptureFile(const std::string& extension, const std::string& prefix = {});

} // namespace vellorquin
