#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"

#include "engine/synthesis/pockettts/pocket_tts_error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

platform::neural::MultiArrayPtr floatArray(platform::neural::Shape shape, std::span<const float> values,
                                           std::string_view what) {
    if (values.size() < 32)
        throw PocketTTSError::processingFailed(std::string(what) + " holds " + std::to_string(values.size()) +
                                               " values, expected 32");
    auto array = MultiArray::make(std::move(shape), ElementType::Float32);
    std::memcpy(array->data<float>(), values.data(), 32 * sizeof(float));
    return array;
}

} // namespace

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

std::vector<std::vector<float>> embedTokens(std::span<const int> ids,
                                            const PocketTtsConstantsBundle& constants) {
    if (ids.empty())
        return {};
    const auto rows = static_cast<long long>(constants.textEmbedTable.size() / 1024);
    if (rows == 0)
        throw PocketTTSError::processingFailed("PocketTTS text embedding table holds no whole row");
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(ids.size());
    for (long long id : ids) {
        if (id < 0 || id >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            id = std::clamp(id, 0LL, rows - 1);
        }
        const auto begin = constants.textEmbedTable.begin() + id * 1024;
        embeddings.emplace_back(begin, begin + 1024);
    }
    return embeddings;
}

int estimateMaxFrames(std::string_view text) {
    int words = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        words += end > start ? 1 : 0;
        start = end + 1;
    }
    return static_cast<int>((words + 2.0) * 12.5);
}

platform::neural::MultiArrayPtr createSequenceFromLatent(std::span<const float> latent) {
    return floatArray({1, 1, 32}, latent, "PocketTTS latent");
}

platform::neural::MultiArrayPtr createNaNSequence() {
    auto array = MultiArray::make({1, 1, 32}, ElementType::Float32);
    std::fill_n(array->data<float>(), 32, std::numeric_limits<float>::quiet_NaN());
    return array;
}

platform::neural::MultiArrayPtr createBosEmbedding(std::span<const float> values) {
    return floatArray({32}, values, "PocketTTS BOS embedding");
}

} // namespace corvenna::PocketTtsSynthesizer
