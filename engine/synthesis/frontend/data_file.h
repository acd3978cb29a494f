#pragma once

#include <filesystem>
#include <string>

namespace corvenna {

// Every byte of a data file of the text front ends (lexicons, vocabularies). Throws platform::SystemError
// "Cannot read <path>: <reason>" when it cannot be read (missing, a folder, no permission).
std::string readDataFile(const std::filesystem::path& file);

} // namespace corvenna
