#pragma once

#include "engine/synthesis/frontend/kokoro_ane_variant.h"

#include <string>
#include <string_view>

namespace corvenna {

// The one table of what the newer Kokoro generation's downloads are pinned to: two commits of the model
// repository, and the SHA-256 texts (64 lower-case hexadecimal digits) of each language's "manifest.json" and
// of the English vocabulary. Tests pass their own table.
struct KokoroAneV3Pins {
    std::string assetRevision; // the manifests and every file they list; part of the cache folder
    std::string baseRevision;  // the base checkpoint, its listing, the English vocabulary and the voices
    std::string englishManifestSha256;
    std::string mandarinManifestSha256;
    std::string japaneseManifestSha256;
    std::string englishVocabSha256;

    // The table this build ships with.
    static const KokoroAneV3Pins& shipped();

    // The language's manifest digest; empty for a language without one.
    std::string_view manifestSha256(KokoroAneVariant variant) const;
};

} // namespace corvenna
