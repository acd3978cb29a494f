#include "engine/asr/multilingual/nemotron_multilingual_streaming_config.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/data_file.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <cmath>
#include <limits>

namespace corvenna {
namespace {

// A JSON number with an integer value that fits 64 bits.
std::optional<std::int64_t> integerValue(const platform::Json& value) {
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

void readInteger(const platform::Json& object, const char* key, std::int64_t& field) {
    const auto found = object.find(key);
    if (found == object.end())
        return;
    if (const auto value = integerValue(*found))
        field = *value;
}

template <class Insert> bool readIntegers(const platform::Json& array, Insert insert) {
    if (!array.is_array())
        return false;
    for (const auto& element : array) {
        const auto value = integerValue(element);
        if (!value)
            return false;
        insert(*value);
    }
    return true;
}

void readShape(const platform::Json& object, const char* key, std::vector<std::int64_t>& field) {
    const auto found = object.find(key);
    if (found == object.end())
        return;
    std::vector<std::int64_t> shape;
    if (readIntegers(*found, [&](std::int64_t value) { shape.push_back(value); }))
        field = std::move(shape);
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

NemotronMultilingualStreamingConfig
NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& file) {
    const auto json = platform::parseJson(readDataFile(file));
    if (!json.is_object())
        throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    NemotronMultilingualStreamingConfig config;
    readInteger(json, "chunk_mel_frames", config.chunkMelFrames);
    readInteger(json, "sample_rate", config.sampleRate);
    readInteger(json, "mel_features", config.melFeatures);
    config.chunkMs = config.chunkMelFrames * 10;
    readInteger(json, "chunk_ms", config.chunkMs);
    readInteger(json, "pre_encode_cache", config.preEncodeCache);
    config.totalMelFrames = config.chunkMelFrames + 9;
    readInteger(json, "total_mel_frames", config.totalMelFrames);
    readInteger(json, "vocab_size", config.vocabSize);
    config.blankIdx = config.vocabSize;
    readInteger(json, "blank_idx", config.blankIdx);
    readInteger(json, "encoder_dim", config.encoderDim);
    readInteger(json, "decoder_hidden", config.decoderHidden);
    readInteger(json, "decoder_layers", config.decoderLayers);
    readShape(json, "cache_channel_shape", config.cacheChannelShape);
    readShape(json, "cache_time_shape", config.cacheTimeShape);
    readInteger(json, "num_prompts", config.numPrompts);
    readInteger(json, "default_prompt_id", config.defaultPromptId);
    if (const auto found = json.find("prompt_dictionary"); found != json.end() && found->is_object()) {
        std::map<std::string, std::int64_t, std::less<>> table;
        bool whole = true;
        for (const auto& [code, value] : found->items()) {
            const auto id = integerValue(value);
            if (!id) {
                whole = false;
                break;
            }
            table.emplace(code, *id);
        }
        if (whole)
            config.promptDictionary = std::move(table);
    }
    if (const auto found = json.find("lang_tag_token_ids"); found != json.end()) {
        std::set<std::int64_t> ids;
        if (readIntegers(*found, [&](std::int64_t value) { ids.insert(value); }))
            config.langTagTokenIds = std::move(ids);
    }
    return config;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    if (!language || language->empty())
        return defaultPromptId;
    const auto lookup = [&](std::string_view code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        if (found == promptDictionary.end())
            return std::nullopt;
        return found->second;
    };
    if (const auto id = lookup(*language))
        return *id;
    std::string normalised(*language);
    for (auto& c : normalised) {
        if (c == '_')
            c = '-';
    }
    if (const auto id = lookup(normalised))
        return *id;
    const auto start = normalised.find_first_not_of('-');
    if (start == std::string::npos)
        return defaultPromptId;
    const auto hyphen = normalised.find('-', start);
    const auto first = platform::unicode::lowercased(normalised.substr(start, hyphen - start));
    if (hyphen != std::string::npos && hyphen + 1 < normalised.size()) {
        if (const auto id =
                lookup(first + "-" + platform::unicode::uppercased(normalised.substr(hyphen + 1))))
            return *id;
    }
    if (const auto id = lookup(first))
        return *id;
    return defaultPromptId;
}

MultilingualChunkLoopConfig NemotronMultilingualStreamingConfig::chunkLoopConfig() const {
    const auto require = [](bool holds, const std::string& message) {
        if (!holds)
            throw ASRError::processingFailed("metadata.json: " + message);
    };
    constexpr std::int64_t limit = 1 << 20;
    require(sampleRate == 16000, "sample_rate must be 16000");
    require(melFeatures > 0 && melFeatures <= 4096, "mel_features must be from 1 to 4096");
    require(chunkMelFrames > 0 && chunkMelFrames <= limit,
            "chunk_mel_frames must be from 1 to " + std::to_string(limit));
    require(totalMelFrames > 0 && totalMelFrames <= limit,
            "total_mel_frames must be from 1 to " + std::to_string(limit));
    require(preEncodeCache >= 0 && preEncodeCache <= totalMelFrames,
            "pre_encode_cache must be from 0 to total_mel_frames");
    require(blankIdx >= 0 && fitsInt32(blankIdx), "blank_idx must be from 0 to 2147483647");
    require(fitsInt32(defaultPromptId), "default_prompt_id must fit a 32-bit integer");
    for (const auto& [code, id] : promptDictionary)
        require(fitsInt32(id), "prompt_dictionary value of \"" + code + "\" must fit a 32-bit integer");
    require(decoderHidden > 0 && decoderHidden <= 65536, "decoder_hidden must be from 1 to 65536");
    require(decoderLayers > 0 && decoderLayers <= 64, "decoder_layers must be from 1 to 64");
    for (const auto* shape : {&cacheChannelShape, &cacheTimeShape}) {
        require(!shape->empty() && shape->size() <= 8, "cache shapes must have 1 to 8 dimensions");
        std::int64_t elements = 1;
        for (const auto dimension : *shape) {
            require(dimension > 0 && dimension <= limit * 64, "cache shapes must have positive dimensions");
            elements *= dimension;
            require(elements <= (std::int64_t{1} << 32), "cache shapes must hold at most 2^32 elements");
        }
    }
    MultilingualChunkLoopConfig loop;
    loop.chunkMelFrames = chunkMelFrames;
    loop.melFeatures = melFeatures;
    loop.preEncodeCache = preEncodeCache;
    loop.totalMelFrames = totalMelFrames;
    loop.blankIdx = static_cast<std::int32_t>(blankIdx);
    loop.cacheChannelShape = cacheChannelShape;
    loop.cacheTimeShape = cacheTimeShape;
    loop.decoderLayers = decoderLayers;
    loop.decoderHidden = decoderHidden;
    loop.langTagTokenIds = langTagTokenIds;
    loop.validate();
    return loop;
}

} // namespace corvenna
