#include "engine/asr/multilingual/multilingual_chunk_tensors.h"

#include "engine/foundation/decimal_float.h"
#include "engine/foundation/decimal_integer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

std::optional<std::string_view> environmentValue(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string_view(value);
    return std::nullopt;
}

void requireRank3(const MultiArray& array, const char* what) {
    if (array.rank() != 3 || array.shape()[0] < 1)
        throw std::out_of_range(std::string(what) + " must have the shape [1, a, b], not " +
                                platform::neural::describeShape(array.shape()));
}

// Element [0, i, j] of a Float32 array through its strides.
float at(const MultiArray& array, std::int64_t i, std::int64_t j) {
    const float* data = array.data<float>();
    return data[i * array.strides()[1] + j * array.strides()[2]];
}

void requireIndex(std::int64_t index, std::int64_t size, const char* what) {
    if (index < 0 || index >= size)
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " is outside 0..<" +
                                std::to_string(size));
}

void requireDenseRoom(const MultiArray& buffer, std::int64_t count) {
    if (!buffer.isContiguous() || buffer.count() < count)
        throw std::out_of_range("The step buffer must be dense and hold " + std::to_string(count) +
                                " values");
}

} // namespace

std::optional<float> MultilingualChunkTensors::parseFloat(std::string_view text) {
    return parseDecimalFloat(text);
}

float MultilingualChunkTensors::parseVadRmsThreshold(std::optional<std::string_view> value) {
    const auto parsed = value ? parseFloat(*value) : std::nullopt;
    return parsed && *parsed > 0.0f && *parsed < 1.0f ? *parsed : 0.0f;
}

std::int64_t MultilingualChunkTensors::parseVadHangoverChunks(std::optional<std::string_view> value) {
    if (!value)
        return 2;
    const auto parsed = parseDecimalInteger(*value);
    return parsed && *parsed > 0 ? *parsed : 2;
}

float MultilingualChunkTensors::vadRmsThreshold() {
    static const float threshold = parseVadRmsThreshold(environmentValue("CORVENNA_VAD_RMS_THRESHOLD"));
    return threshold;
}

std::int64_t MultilingualChunkTensors::vadHangoverChunks() {
    static const std::int64_t chunks =
        parseVadHangoverChunks(environmentValue("CORVENNA_VAD_HANGOVER_CHUNKS"));
    return chunks;
}

MultiArrayPtr MultilingualChunkTensors::prependMelCache(const MultiArray* melCache,
                                                        const MultiArray& chunkMel,
                                                        std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                        std::int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk mel");
    if (totalMelFrames < preEncodeCache || preEncodeCache < 0 || chunkMel.shape()[1] < melFeatures)
        throw std::out_of_range("The mel input sizes do not fit together");
    auto input = MultiArray::make({1, melFeatures, totalMelFrames}, ElementType::Float32);
    float* out = input->data<float>();
    std::fill(out, out + input->count(), 0.0f);
    if (melCache) {
        requireRank3(*melCache, "The mel cache");
        const std::int64_t k = std::min(melCache->shape()[2], totalMelFrames);
        if (melCache->shape()[1] < melFeatures)
            throw std::out_of_range("The mel cache has fewer bins than the model");
        for (std::int64_t i = 0; i < melFeatures; ++i)
            for (std::int64_t j = 0; j < k; ++j)
                out[i * totalMelFrames + j] = at(*melCache, i, j);
    }
    const std::int64_t frames = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
    for (std::int64_t i = 0; i < melFeatures; ++i)
        for (std::int64_t j = 0; j < frames; ++j)
            out[i * totalMelFrames + preEncodeCache + j] = at(chunkMel, i, j);
    return input;
}

MultiArrayPtr MultilingualChunkTensors::extractMelCache(const MultiArray& chunkMel, std::int64_t melFeatures,
                                                        std::int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk mel");
    if (chunkMel.shape()[1] < melFeatures)
        throw std::out_of_range("The chunk mel has fewer bins than the model");
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t k = std::clamp<std::int64_t>(preEncodeCache, 0, frames);
    auto cache = MultiArray::make({1, melFeatures, k}, ElementType::Float32);
    float* out = cache->data<float>();
    for (std::int64_t i = 0; i < melFeatures; ++i)
        for (std::int64_t j = 0; j < k; ++j)
            out[i * k + j] = at(chunkMel, i, frames - k + j);
    return cache;
}

MultiArrayPtr MultilingualChunkTensors::sliceDecoderOutput(const MultiArray& decoderOutput) {
    requireRank3(decoderOutput, "The decoder output");
    requireIndex(0, decoderOutput.shape()[2], "Decoder step");
    const std::int64_t hidden = decoderOutput.shape()[1];
    auto step = MultiArray::make({1, hidden, 1}, ElementType::Float32);
    float* out = step->data<float>();
    for (std::int64_t i = 0; i < hidden; ++i)
        out[i] = at(decoderOutput, i, 0);
    return step;
}

void MultilingualChunkTensors::fillEncoderStep(MultiArray& buffer, const MultiArray& encoded,
                                               std::int64_t timeIndex) {
    requireRank3(encoded, "The encoder output");
    requireIndex(timeIndex, encoded.shape()[2], "Encoder frame");
    const std::int64_t width = encoded.shape()[1];
    requireDenseRoom(buffer, width);
    float* out = buffer.data<float>();
    for (std::int64_t i = 0; i < width; ++i)
        out[i] = at(encoded, i, timeIndex);
}

MultiArrayPtr MultilingualChunkTensors::extractEncoderStep(const MultiArray& encoded,
                                                           std::int64_t timeIndex) {
    requireRank3(encoded, "The encoder output");
    auto step = MultiArray::make({1, encoded.shape()[1], 1}, ElementType::Float32);
    fillEncoderStep(*step, encoded, timeIndex);
    return step;
}

void MultilingualChunkTensors::fillEncoderProjStep(MultiArray& buffer, const MultiArray& projected,
                                                   std::int64_t timeIndex) {
    requireRank3(projected, "The projected encoder output");
    requireIndex(timeIndex, projected.shape()[1], "Encoder frame");
    const std::int64_t width = projected.shape()[2];
    requireDenseRoom(buffer, width);
    float* out = buffer.data<float>();
    for (std::int64_t i = 0; i < width; ++i)
        out[i] = at(projected, timeIndex, i);
}

MultiArrayPtr MultilingualChunkTensors::extractEncoderProjStep(const MultiArray& projected,
                                                               std::int64_t timeIndex) {
    requireRank3(projected, "The projected encoder output");
    auto step = MultiArray::make({1, 1, projected.shape()[2]}, ElementType::Float32);
    fillEncoderProjStep(*step, projected, timeIndex);
    return step;
}

} // namespace corvenna
