#include "engine/foundation/logits_argmax.h"

#include "engine/foundation/parallel_blocks.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

namespace corvenna {
namespace {

using platform::neural::Half;

// The first index of the largest value, scanned from the type's lowest value (minus infinity for floating
// point): only a strictly greater value wins, so a NaN never does and a row of NaN or of lowest values gives
// 0.
template <class T> int stridedArgmax(const T* values, std::int64_t stride, std::int64_t count) {
    int best = 0;
    T bestValue = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                       : std::numeric_limits<T>::lowest();
    for (std::int64_t i = 0; i < count; ++i) {
        if (values[i * stride] > bestValue) {
            bestValue = values[i * stride];
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace

std::vector<int> LogitsArgmax::argmaxPerFrame(const platform::neural::MultiArray& logits,
                                              std::int64_t frames) {
    using platform::neural::ArrayError;
    if (frames == 0)
        return {};
    const auto& shape = logits.shape();
    if (shape.size() < 3) {
        throw ArrayError("Logits need the shape [batch, frame, vocabulary], got " +
                         platform::neural::describeShape(shape));
    }
    if (frames < 0 || frames > shape[1] || shape[0] < 1) {
        throw ArrayError("Cannot take " + std::to_string(frames) + " frames from logits of shape " +
                         platform::neural::describeShape(shape));
    }
    const std::int64_t vocabulary = shape[2];
    if (vocabulary < 1)
        throw ArrayError("Logits of shape " + platform::neural::describeShape(shape) + " have no vocabulary");
    const std::int64_t frameStride = logits.strides()[1];
    const std::int64_t valueStride = logits.strides()[2];

    // Frames are independent: long logits are split into blocks of frames, each of at least 2^21 values (8 MB
    // of float32, about a millisecond of reading, so that a thread pays for itself even when it starts late),
    // chosen on their own threads.
    std::vector<int> result(static_cast<std::size_t>(frames));
    const auto rowLength = static_cast<std::size_t>(vocabulary);
    const std::size_t minimumFrames = std::max<std::size_t>(1, (std::size_t{1} << 21) / rowLength);
    platform::neural::visitElementType(logits.type(), [&]<class T>(T) {
        const T* data = static_cast<const T*>(logits.rawData());
        runInBlocks(result.size(), minimumFrames, hostWorkThreads(), [&](std::size_t first, std::size_t end) {
            if constexpr (std::is_same_v<T, Half>) {
                std::vector<float> row(rowLength);
                std::vector<Half> packed(valueStride == 1 ? 0 : rowLength);
                for (std::size_t f = first; f < end; ++f) {
                    const Half* start = data + static_cast<std::int64_t>(f) * frameStride;
                    if (valueStride != 1) {
                        for (std::int64_t i = 0; i < vocabulary; ++i)
                            packed[static_cast<std::size_t>(i)] = start[i * valueStride];
                        start = packed.data();
                    }
                    platform::neural::toFloat(std::span(start, rowLength), row);
                    result[f] = static_cast<int>(vector_ops::firstMaxIndex(row));
                }
            } else if constexpr (std::is_same_v<T, float>) {
                for (std::size_t f = first; f < end; ++f) {
                    const float* start = data + static_cast<std::int64_t>(f) * frameStride;
                    result[f] = valueStride == 1
                                    ? static_cast<int>(vector_ops::firstMaxIndex(std::span(start, rowLength)))
                                    : stridedArgmax(start, valueStride, vocabulary);
                }
            } else {
                for (std::size_t f = first; f < end; ++f)
                    result[f] = stridedArgmax(data + static_cast<std::int64_t>(f) * frameStride, valueStride,
                                              vocabulary);
            }
        });
    });
    return result;
}

std::optional<std::int64_t> LogitsArgmax::stepArgmax(const platform::neural::MultiArray& logits,
                                                     std::int64_t frame) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || frame < 0 || frame >= shape[1])
        return std::nullopt;
    const std::int64_t vocabulary = shape[2];
    if (vocabulary == 0)
        return 0;
    const std::int64_t first = logits.offsetAt({0, frame, 0});
    const std::int64_t stride = logits.strides()[2];
    std::int64_t best = 0;
    platform::neural::visitElementType(logits.type(), [&]<class T>(T) {
        const T* row = static_cast<const T*>(logits.rawData()) + first;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            double score;
            if constexpr (std::is_same_v<T, platform::neural::Half>)
                score = static_cast<double>(platform::neural::toFloat(row[v * stride]));
            else
                score = static_cast<double>(row[v * stride]);
            if (score > bestScore) {
                bestScore = score;
                best = v;
            }
        }
    });
    return best;
}

} // namespace corvenna
