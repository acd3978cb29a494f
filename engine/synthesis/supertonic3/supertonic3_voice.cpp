#include "engine/synthesis/supertonic3/supertonic3_voice.h"

#include "platform/unicode.h"

namespace corvenna::Supertonic3Voices {

std::string_view rawValue(Supertonic3Voice voice) {
    return platform::toString(voice);
}

std::optional<Supertonic3Voice> fromRawValue(std::string_view text) {
    return platform::fromString<Supertonic3Voice>(text);
}

std::optional<Supertonic3Voice> fromName(std::string_view name) {
    return fromRawValue(platform::unicode::uppercased(name));
}

std::string fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

} // namespace corvenna::Supertonic3Voices
