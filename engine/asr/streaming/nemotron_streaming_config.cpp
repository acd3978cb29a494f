#include "engine/asr/streaming/nemotron_streaming_config.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/data_file.h"
#include "platform/json.h"

#include <limits>
#include <string>

namespace corvenna {
namespace {

void readInteger(const platform::Json& object, const char* key, std::int64_t& field, std::int64_t fallback) {
    field = fallback;
    const auto found = object.find(key);
    if (found != object.end() && found->is_number_integer())
        field = found->get<std::int64_t>();
}

void readShape(const platform::Json& object, const char* key, std::vector<std::int64_t>& field,
               std::vector<std::int64_t> fallback) {
    field = std::move(fallback);
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return;
    std::vector<std::int64_t> shape;
    for (const auto& value : *found) {
        if (!value.is_number_integer())
            return;
        shape.push_back(value.get<std::int64_t>());
    }
    field = std::move(shape);
}

void require(bool holds, const std::string& message) {
    if (!holds)
        throw ASRError::processingFailed("metadata.json: " + message);
}

} // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& file) {
    const auto json = platform::parseJson(readDataFile(file));
    if (!json.is_object())
        throw ASRError::processingFailed("Invalid metadata.json format");
    NemotronStreamingConfig config;
    readInteger(json, "sample_rate", config.sampleRate, 16000);
    readInteger(json, "mel_features", config.melFeatures, 128);
    readInteger(json, "chunk_mel_frames", config.chunkMelFrames, 112);
    readInteger(json, "chunk_ms", config.chunkMs, 1120);
    readInteger(json, "pre_encode_cache", config.preEncodeCache, 9);
    readInteger(json, "total_mel_frames", config.totalMelFrames, 121);
    readInteger(json, "vocab_size", config.vocabSize, 1024);
    readInteger(json, "blank_idx", config.blankIdx, 1024);
    readInteger(json, "encoder_dim", config.encoderDim, 1024);
    readInteger(json, "decoder_hidden", config.decoderHidden, 640);
    readInteger(json, "decoder_layers", config.decoderLayers, 2);
    readShape(json, "cache_channel_shape", config.cacheChannelShape, {1, 24, 70, 1024});
    readShape(json, "cache_time_shape", config.cacheTimeShape, {1, 24, 1024, 8});

    // What the chunk loop relies on.
    constexpr std::int64_t limit = 1 << 20;
    require(config.melFeatures > 0 && config.melFeatures <= 4096, "mel_features must be from 1 to 4096");
    require(config.chunkMelFrames > 0 && config.chunkMelFrames <= limit,
            "chunk_mel_frames must be from 1 to " + std::to_string(limit));
    require(config.preEncodeCache >= 0 && config.preEncodeCache <= config.totalMelFrames,
            "pre_encode_cache must be from 0 to total_mel_frames");
    require(config.totalMelFrames > 0 && config.totalMelFrames <= limit,
            "total_mel_frames must be from 1 to " + std::to_string(limit));
    require(config.blankIdx >= 0 && config.blankIdx <= std::numeric_limits<std::int32_t>::max(),
            "blank_idx must fit a 32-bit integer");
    require(config.decoderHidden > 0 && config.decoderHidden <= 65536,
            "decoder_hidden must be from 1 to 65536");
    require(config.decoderLayers > 0 && config.decoderLayers <= 64, "decoder_layers must be from 1 to 64");
    for (const auto* shape : {&config.cacheChannelShape, &config.cacheTimeShape}) {
        require(!shape->empty() && shape->size() <= 8, "cache shapes must have 1 to 8 dimensions");
        for (const auto dimension : *shape)
            require(dimension > 0 && dimension <= limit * 64, "cache shapes must have positive dimensions");
    }
    return config;
}

} // namespace corvenna
