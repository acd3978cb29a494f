#pragma once

#include "platform/file_descriptor.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvenna {

// Reads a text file line by line in 64 KiB blocks, so a large file is never held whole. Lines end at a line
// feed (a carriage return before it is trimmed with the other white space).
class ARPALineReader {
public:
    struct Line {
        std::string text; // trimmed of white space and line breaks when valid UTF-8, else the raw bytes
        bool isUtf8 = true;
    };

    // None when the file cannot be opened for reading.
    static std::unique_ptr<ARPALineReader> open(const std::filesystem::path& file);

    // The next line, or none at the end of the file. A line that is not UTF-8 is returned as such, so the
    // caller can skip it and read on.
    std::optional<Line> readLine();

private:
    explicit ARPALineReader(platform::FileDescriptor fd) : fd_(std::move(fd)) {}
    Line finish(std::string bytes) const;

    platform::FileDescriptor fd_;
    std::string buffer_;
    std::size_t consumed_ = 0; // bytes of buffer_ already returned
    bool eof_ = false;
};

} // namespace corvenna
