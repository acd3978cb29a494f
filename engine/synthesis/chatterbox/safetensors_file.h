#pragma once

#include "engine/foundation/safetensors_container.h"
#include "engine/synthesis/chatterbox/chatterbox_table.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The tensor files beside the Chatterbox models (embedding tables, voices): the whole file read once, its
// header checked, tensors handed out by name. Failures it finds itself are ChatterboxError::malformedAsset;
// a file that cannot be read fails with platform::SystemError and a header that is not JSON with
// platform::JsonDecodeError, both as they come.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype; // "F32", "F16" and "I32" can be read; others fail when read
        std::vector<std::int64_t> shape;
        std::int64_t begin = 0; // byte range [begin, end) from the start of the data region
        std::int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& file);
    // The same over bytes already read; `name` stands for the file's name in messages.
    SafetensorsFile(std::string bytes, std::string name);

    const Entry& entry(std::string_view name) const;
    // "F32" or "F16" values.
    std::vector<float> floatValues(std::string_view name) const;
    // "I32" values; the shape is not consulted.
    std::vector<std::int32_t> int32Values(std::string_view name) const;
    // Leading 1-dimensions dropped, the last dimension as columns ([1, 1, 704, 1024] is 704 × 1024, [] 1 ×
    // 1).
    ChatterboxTable table(std::string_view name) const;

    const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

private:
    std::string_view bytesOf(const Entry& entry) const;

    std::string data_;
    SafetensorsContainer container_;
    std::map<std::string, Entry, std::less<>> entries_;
};

} // namespace corvenna
