#include "engine/synthesis/kokoro/kokoro_ane_v3_pins.h"

namespace corvenna {

const KokoroAneV3Pins& KokoroAneV3Pins::shipped() {
    // No published revision of the repository's newer generation has been pinned for this build yet. These
    // values match no content, so every download of that generation is refused ("Invalid pinned v3 manifest
    // checksum") rather than accepting files nobody has verified; set all six together.
    static const KokoroAneV3Pins pins{
        .assetRevision = std::string(40, '0'),
        .baseRevision = std::string(40, '0'),
        .englishManifestSha256 = std::string(64, '0'),
        .mandarinManifestSha256 = std::string(64, '0'),
        .japaneseManifestSha256 = std::string(64, '0'),
        .englishVocabSha256 = std::string(64, '0'),
    };
    return pins;
}

std::string_view KokoroAneV3Pins::manifestSha256(KokoroAneVariant variant) const {
    switch (variant) {
    case KokoroAneVariant::english:
        return englishManifestSha256;
    case KokoroAneVariant::mandarin:
        return mandarinManifestSha256;
    case KokoroAneVariant::japanese:
        return japaneseManifestSha256;
    default:
        return {};
    }
}

} // namespace corvenna
