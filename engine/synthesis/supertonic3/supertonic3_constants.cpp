#include "engine/synthesis/supertonic3/supertonic3_constants.h"

#include <algorithm>

namespace corvenna::Supertonic3Constants {

bool isAvailableLanguage(std::string_view code) {
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

bool isCjkLanguage(std::string_view code) {
    return std::find(cjkLanguages.begin(), cjkLanguages.end(), code) != cjkLanguages.end();
}

} // namespace corvenna::Supertonic3Constants
