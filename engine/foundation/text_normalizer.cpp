#include "engine/foundation/text_normalizer.h"

#include "engine/foundation/app_logger.h"

namespace corvenna {

TextNormalizer& TextNormalizer::shared() {
    static auto* normalizer = new TextNormalizer; // lives until the process ends
    return *normalizer;
}

void TextNormalizer::addRule(std::string_view /*spoken*/, std::string_view /*written*/) const {
    static const AppLogger logger("ITN"); // made on first use, under the default subsystem of that moment
    logger.warning("addRule ignored: NemoTextProcessing engine not linked");
}

} // namespace corvenna
