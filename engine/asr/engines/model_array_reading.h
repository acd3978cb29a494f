#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvenna {

// Checked reads of the arrays the one-pass recognisers (Paraformer, SenseVoice) pass between their models.
// Every failure is ASRError processingFailed with a message naming the array (`what`) and its shape.

// Throws, naming the position, when a sample is NaN or infinite.
void requireFiniteAudio(std::span<const float> audio);

// float32 [1, N]: each sample times `scale`.
platform::neural::MultiArrayPtr scaledWaveform(std::span<const float> audio, float scale);

// T, the size of dimension 1 of front-end features of `width` values per frame; the array must hold T × width
// values.
std::int64_t framesOf(const platform::neural::MultiArray& features, std::int64_t width,
                      std::string_view what);

// float32 [1, bucket, width]: the first frames × width values of the features in order, zeros after them.
platform::neural::MultiArrayPtr paddedFeatures(const platform::neural::MultiArray& features,
                                               std::int64_t frames, std::int64_t bucket, std::int64_t width);

// The first `count` rows (dimension 1) of a [1, rows, ≥width] array, `width` values each, as 32-bit floats
// one row after another into `destination`, which holds count × width values.
void copyRows(const platform::neural::MultiArray& array, std::int64_t count, std::int64_t width,
              std::span<float> destination, std::string_view what);

// The first `count` values of a [1, ≥count] (or flat) array, as 32-bit floats.
std::vector<float> readLeading(const platform::neural::MultiArray& array, std::int64_t count,
                               std::string_view what);

// Logits [1, ≥rows, ≥1].
void requireTokenRows(const platform::neural::MultiArray& logits, std::int64_t rows, std::string_view what);

} // namespace corvenna
