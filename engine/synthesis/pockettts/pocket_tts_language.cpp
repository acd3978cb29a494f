#include "engine/synthesis/pockettts/pocket_tts_language.h"

namespace corvenna {

std::string repoSubdirectory(PocketTtsLanguage language) {
    return "v2.1/" + std::string(platform::toString(language));
}

int transformerLayers(PocketTtsLanguage language) {
    return platform::toString(language).ends_with("_24l") ? 24 : 6;
}

} // namespace corvenna
