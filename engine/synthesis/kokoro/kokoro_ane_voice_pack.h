#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenna {

// One Kokoro voice: 510 style rows of 256 floats, row r for inputs of r + 1 phonemes; the first 128 values
// of a row are the timbre half, the last 128 the prosody half. On disk (".bin"): the 130560 floats as
// little-endian 32-bit values, no header, 522240 bytes.
class KokoroAneVoicePack {
public:
    static constexpr std::size_t floatCount = 130560;
    static constexpr std::size_t byteCount = floatCount * 4;

    // Throws KokoroAneError invalidVoicePack unless there are exactly 130560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // Throws KokoroAneError voicePackMissing when nothing is at the path and invalidVoicePack for a size
    // other than 522240 bytes; read errors pass through.
    static KokoroAneVoicePack load(const std::filesystem::path& file);
    // From a JSON object whose members "1" ... "510" hold the rows as arrays of 256 numbers (others are
    // ignored). JSON errors pass through; a missing or malformed row throws invalidVoicePack naming it.
    static KokoroAneVoicePack loadJSON(std::string_view json);

    const std::vector<float>& storage() const { return storage_; }
    // The raw ".bin" form.
    std::string binaryData() const;

    // (styleS, styleTimbre) of the row for `count` phonemes: row count - 1, clamped to 0 ... 509.
    std::pair<std::span<const float>, std::span<const float>> slice(std::int64_t count) const;

    friend bool operator==(const KokoroAneVoicePack&, const KokoroAneVoicePack&) = default;

private:
    std::vector<float> storage_;
};

} // namespace corvenna
