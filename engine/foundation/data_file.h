#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvenna {

// Every byte of a data file (a vocabulary, a lexicon). Throws platform::SystemError "Cannot read
// <what><path>: <reason>" when it cannot be read (missing, a folder, no permission); `what` names the file
// for the message ("the vocabulary file ").
std::string readDataFile(const std::filesystem::path& file, std::string_view what = {});

// The same for a text file, which must be UTF-8: otherwise throws platform::SystemError (EILSEQ) "Cannot read
// <what><path>: not valid UTF-8 at byte <offset>".
std::string readTextDataFile(const std::filesystem::path& file, std::string_view what = {});

} // namespace corvenna
