#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvenna {

// The numbers of one English Nemotron streaming model set. The defaults describe the 2240 ms set.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224; // 10-ms mel frames of new audio per chunk
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;   // mel frames carried over from the previous chunk
    std::int64_t totalMelFrames = 233; // the encoder's mel input: carried plus new frames
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads "metadata.json": each missing key, or one whose value is not an integer (for the shapes: an array
    // of integers), takes its fallback, which describes the 1120 ms set. Read and parse errors pass through
    // (platform::SystemError, platform::JsonDecodeError); a top level other than an object throws
    // ASRError.processingFailed("Invalid metadata.json format"). Values the recogniser relies on are checked:
    // positive sizes and shapes, totalMelFrames ≥ preEncodeCache, ids that fit 32 bits, else
    // ASRError.processingFailed naming the key.
    static NemotronStreamingConfig fromFile(const std::filesystem::path& file);
};

} // namespace corvenna
