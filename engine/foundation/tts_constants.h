#pragma once

#include <string_view>

namespace corvenna::TtsConstants {

// The default voice the synthesis engines recommend.
inline constexpr std::string_view recommendedVoice = "af_heart";

} // namespace corvenna::TtsConstants
