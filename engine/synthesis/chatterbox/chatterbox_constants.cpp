#include "engine/synthesis/chatterbox/chatterbox_constants.h"

namespace corvenna::ChatterboxConstants {

const std::set<std::string, std::less<>>& supportedLanguages() {
    static const std::set<std::string, std::less<>> codes{"ar", "da", "de", "el", "en", "es",
                                                          "fi", "fr", "hi", "it", "ms", "nl",
                                                          "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

const std::set<std::string, std::less<>>& unsupportedLanguages() {
    static const std::set<std::string, std::less<>> codes{"he", "ja", "ko", "ru", "zh"};
    return codes;
}

} // namespace corvenna::ChatterboxConstants
