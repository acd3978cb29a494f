#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vellorquin {

// A whole file read under a size limit, for files that other programs or people may have put in place: a
// folder, a device, a FIFO or (when refused) a link is never read and never blocks, and no more than one byte
// past the limit is ever loaded.
struct BoundedFile {
    enum class Links { follow, refuse };
    enum class Outcome {
        read,                 // the bytes are the whole file
        notRegularOrTooLarge, // not a regular file (a refused link included) or larger than the limit
        grew,                 // it passed the size check and then held more than the limit
    };
    Outcome outcome = Outcome::read;
    std::string bytes;
};

// Throws platform::SystemError when the file cannot be opened or read (a missing file: ENOENT).
BoundedFile readBoundedFile(const std::filesystem::path& file, std::size_t limit, BoundedFile::Links links);
// The same for a name inside an open folder.
BoundedFile readBoundedFileAt(int folder, const std::filesystem::path& name, std::size_t limit,
                              BoundedFile::Links links);

} // namespace vellorquin
