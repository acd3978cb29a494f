#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The phoneme characters the Kokoro models read and their token ids ("vocab.json": one JSON object whose
// members map one character each to an integer id).
class KokoroAneVocab {
public:
    using Map = std::map<std::string, std::int32_t, std::less<>>;

    explicit KokoroAneVocab(Map map);

    // Throws KokoroAneError vocabMissing when nothing is at the path, vocabParseFailed when the top level is
    // not an object; read and JSON errors pass through. Members whose name is not one character, or whose
    // value is not a whole number within 32 bits, are skipped.
    static KokoroAneVocab load(const std::filesystem::path& file);

    const Map& map() const { return map_; }

    // 0, the ids of the phoneme scalars the map knows (others are dropped), 0. Throws KokoroAneError
    // phonemeSequenceTooLong for more than 510 Unicode scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    // The number of Unicode scalars.
    static std::int64_t phonemeLength(std::string_view text);

private:
    Map map_;
    std::unordered_map<char32_t, std::int32_t> scalarIds_; // the one-scalar keys, for encode
};

} // namespace corvenna
