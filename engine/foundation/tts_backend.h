#pragma once

namespace corvenna {

// The speech-synthesis engines of the library.
enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    tonquil,
    chatterbox,
    chatterboxNano,
    plinset,
};

} // namespace corvenna
