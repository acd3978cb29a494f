#include "engine/asr/engines/model_array_reading.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::Half;
using platform::neural::MultiArray;

std::string shapeText(const MultiArray& array) {
    return platform::neural::describeShape(array.shape());
}

template <class T> float asFloat(T value) {
    if constexpr (std::is_same_v<T, Half>)
        return platform::neural::toFloat(value);
    else
        return static_cast<float>(value);
}

} // namespace

void requireFiniteAudio(std::span<const float> audio) {
    if (const auto index = vector_ops::firstNonFinite(audio)) {
        throw ASRError::processingFailed("Audio sample " + std::to_string(*index) +
                                         " is not a finite number (NaN or infinity)");
    }
}

platform::neural::MultiArrayPtr scaledWaveform(std::span<const float> audio, float scale) {
    auto waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, ElementType::Float32,
                                     {.zeroFill = false});
    vector_ops::scaled(audio, scale, std::span(waveform->data<float>(), audio.size()));
    return waveform;
}

std::int64_t framesOf(const MultiArray& features, std::int64_t width, std::string_view what) {
    if (features.rank() < 2) {
        throw ASRError::processingFailed(std::string(what) + " `features` has shape " + shapeText(features) +
                                         "; frames must be its second dimension");
    }
    const std::int64_t frames = features.shape()[1];
    if (features.count() < frames * width) {
        throw ASRError::processingFailed(std::string(what) + " `features` has shape " + shapeText(features) +
                                         "; each frame must hold " + std::to_string(width) + " values");
    }
    return frames;
}

platform::neural::MultiArrayPtr paddedFeatures(const MultiArray& features, std::int64_t frames,
                                               std::int64_t bucket, std::int64_t width) {
    auto speech = MultiArray::make({1, bucket, width}, ElementType::Float32, {.zeroFill = false});
    float* destination = speech->data<float>();
    const std::int64_t values = frames * width;
    if (features.type() == ElementType::Float32 && features.isContiguous()) {
        std::memcpy(destination, features.data<float>(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i)
            destination[i] = static_cast<float>(features.value(i));
    }
    if (values < bucket * width)
        std::fill(destination + values, destination + bucket * width, 0.0f);
    return speech;
}

void copyRows(const MultiArray& array, std::int64_t count, std::int64_t width, std::span<float> destination,
              std::string_view what) {
    const auto& shape = array.shape();
    if (array.rank() != 3 || shape[0] < 1 || shape[1] < count || shape[2] < width) {
        throw ASRError::processingFailed(std::string(what) + " has shape " + shapeText(array) + "; " +
                                         std::to_string(count) + " rows of " + std::to_string(width) +
                                         " values are needed");
    }
    if (destination.size() != static_cast<std::size_t>(count * width))
        throw std::invalid_argument("Rows copied from " + std::string(what) +
                                    " need room for exactly their values");
    const std::int64_t rowStride = array.strides()[1];
    const std::int64_t valueStride = array.strides()[2];
    platform::neural::visitElementType(array.type(), [&]<class T>(T) {
        const T* data = static_cast<const T*>(array.rawData());
        for (std::int64_t i = 0; i < count; ++i) {
            const T* row = data + i * rowStride;
            float* out = destination.data() + i * width;
            if constexpr (std::is_same_v<T, float>) {
                vector_ops::stridedCopy(row, valueStride, out, 1, width);
            } else {
                for (std::int64_t j = 0; j < width; ++j)
                    out[j] = asFloat(row[j * valueStride]);
            }
        }
    });
}

std::vector<float> readLeading(const MultiArray& array, std::int64_t count, std::string_view what) {
    if (array.count() < count) {
        throw ASRError::processingFailed(std::string(what) + " has shape " + shapeText(array) + "; " +
                                         std::to_string(count) + " values are needed");
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

void requireTokenRows(const MultiArray& logits, std::int64_t rows, std::string_view what) {
    const auto& shape = logits.shape();
    if (logits.rank() != 3 || shape[0] < 1 || shape[1] < rows || shape[2] < 1) {
        throw ASRError::processingFailed(std::string(what) + " has shape " + shapeText(logits) + "; " +
                                         std::to_string(rows) + " rows of scores are needed");
    }
}

} // namespace corvenna
