#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace vellorquin {

// The engines that give live text while a capture runs, by the names the settings store in
// `fastDictationEngine` and `liveCaptionEngine`: the resident local whisper worker, the on-device streaming
// recogniser, and provisional previews from the selected provider. The settings keep any other text as it
// was read; such a text names no engine (platform::fromString gives none).
enum class LiveEngine { local, apple, provider };

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::LiveEngine> {
    static constexpr std::array<std::pair<vellorquin::LiveEngine, std::string_view>, 3> names{{
        {vellorquin::LiveEngine::local, "local"},
        {vellorquin::LiveEngine::apple, "apple"},
        {vellorquin::LiveEngine::provider, "provider"},
    }};
};
