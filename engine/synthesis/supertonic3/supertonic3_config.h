#pragma once

#include "platform/json.h"

#include <filesystem>
#include <string_view>

namespace corvenna {

// The model set's numeric settings, as the repository's "tts.json" gives them:
// {"ae": {"sample_rate", "base_chunk_size"}, "ttl": {"chunk_compress_factor", "latent_dim"}}.
struct Supertonic3Config {
    struct AEConfig {
        int sampleRate = 44100;  // output samples per second
        int baseChunkSize = 512; // samples per codec frame
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        int chunkCompressFactor = 6; // codec frames folded into one latent step
        int latentDim = 24;          // latent channels per codec frame
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    static Supertonic3Config defaults() { return {}; }

    // All or nothing: the four keys are required, each a whole number from 1 to 2^31 - 1 (a number at or
    // below 0 would make an empty or negative latent); further keys are ignored. Throws
    // platform::JsonDecodeError naming the key.
    static Supertonic3Config fromJson(const platform::Json& json, std::string_view path = {});
    platform::Json toJson() const;
    // Reads and decodes a file; throws platform::SystemError or platform::JsonDecodeError.
    static Supertonic3Config load(const std::filesystem::path& file);

    bool operator==(const Supertonic3Config&) const = default;
};

} // namespace corvenna
