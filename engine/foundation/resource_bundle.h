#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvenna::ResourceBundle {

// The library's resource bundle: the folder "corvenna" in the programs' resources folder
// (platform::Resources), made by the build and installed with the programs. Absent when there is no
// resources folder.
std::optional<std::filesystem::path> folder();

// The file "<name>.<extension>" of the bundle (just "<name>" for an empty extension) when it exists there as
// a regular file; absent otherwise.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);

} // namespace corvenna::ResourceBundle
