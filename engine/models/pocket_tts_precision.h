#pragma once

namespace corvenna {

// Chooses the flow language model step file of PocketTTS.
enum class PocketTtsPrecision { fp16, int8 };

} // namespace corvenna
