#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace platform {

// A whole regular file mapped read-only into memory; the system pages it in on demand. The mapping is a
// private snapshot in the sense of MAP_PRIVATE: it is valid until the object goes, even when the file is
// removed meanwhile. An empty file maps to no bytes. Reading from any thread is safe.
class MappedFile {
public:
    // Throws SystemError when the file cannot be opened (links are not followed), is not a regular file, or
    // cannot be mapped.
    explicit MappedFile(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
