#pragma once

#include "engine/foundation/corvenna_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvenna {

// A path the model hub listed, or a file name an engine asked for, that could reach outside its folder.
class UnsafeRepositoryPathError : public Error {
public:
    using Error::Error;
};

// A relative path of "/"-separated components, none of them empty, "." or "..", and no backslash or NUL:
// joined to a folder it always stays inside it.
bool isSafeRepositoryPath(std::string_view path);

// Throws UnsafeRepositoryPathError: "The model hub listed an unsafe file path: "<path>"."
void requireSafeRepositoryPath(std::string_view path);

// root / path, for a path that passes the check above.
std::filesystem::path joinedUnder(const std::filesystem::path& root, std::string_view path);

// The path without "<prefix>/" when it begins with it; otherwise the path.
std::string_view withoutPrefixFolder(std::string_view path, std::string_view prefix);

} // namespace corvenna
