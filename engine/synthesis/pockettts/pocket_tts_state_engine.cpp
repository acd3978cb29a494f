#include "engine/synthesis/pockettts/pocket_tts_state_engine.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_kv_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::Half;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr int width = PocketTtsConstants::embeddingDim;
constexpr int batchRows = PocketTtsConstants::condPrefillMaxTokens;

std::string keyName(int layer) {
    return "k_cache" + std::to_string(layer);
}
std::string valueName(int layer) {
    return "v_cache" + std::to_string(layer);
}

MultiArrayPtr floats(std::span<const float> values, platform::neural::Shape shape) {
    auto array = MultiArray::make(std::move(shape), ElementType::Float32);
    const auto count = std::min(values.size(), static_cast<std::size_t>(array->count()));
    std::copy_n(values.begin(), count, array->data<float>());
    return array;
}

MultiArrayPtr scalar(float value) {
    auto array = MultiArray::make({1}, ElementType::Float32);
    array->setValue(0, value);
    return array;
}

void requireHalf(const MultiArray& buffer, const std::string& name) {
    if (buffer.type() != ElementType::Float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
}

} // namespace

PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected,
                                             std::int64_t actual, std::string message)
    : Error(std::move(message)), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    auto message = "PocketTTS state buffer " + name + " holds " + std::to_string(actual) + " values, " +
                   std::to_string(expected) + " given";
    return {Kind::stateBufferMismatch, std::move(name), expected, actual, std::move(message)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    auto message = "PocketTTS state buffer " + name + " is not Float16";
    return {Kind::unsupportedStateLayout, std::move(name), 0, 0, std::move(message)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    auto message = "PocketTTS generate returned no output " + name;
    return {Kind::missingOutput, std::move(name), 0, 0, std::move(message)};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

int PocketTtsStateEngine::checkedPosition() const {
    if (!std::isfinite(position_) || position_ <= -1.0f || position_ >= 1e6f)
        throw PocketTTSError::processingFailed("PocketTTS state position " + std::to_string(position_) +
                                               " is not a cache position");
    return static_cast<int>(position_);
}

void PocketTtsStateEngine::writeBuffer(std::span<const Half> values, const std::string& name) {
    state_->withMultiArray(name, [&](MultiArray& buffer) {
        requireHalf(buffer, name);
        if (buffer.count() != static_cast<std::int64_t>(values.size()))
            throw StateError::stateBufferMismatch(name, static_cast<std::int64_t>(values.size()),
                                                  buffer.count());
        auto* data = buffer.data<Half>();
        if (buffer.isContiguous()) {
            std::copy(values.begin(), values.end(), data);
            return;
        }
        for (std::int64_t k = 0; k < buffer.count(); ++k)
            data[buffer.offsetOf(k)] = values[static_cast<std::size_t>(k)];
    });
}

std::vector<Half> PocketTtsStateEngine::readBuffer(const std::string& name) {
    return state_->withMultiArray(name, [&](MultiArray& buffer) {
        requireHalf(buffer, name);
        std::vector<Half> values(static_cast<std::size_t>(buffer.count()));
        const auto* data = buffer.data<Half>();
        if (buffer.isContiguous()) {
            std::copy_n(data, values.size(), values.begin());
        } else {
            for (std::int64_t k = 0; k < buffer.count(); ++k)
                values[static_cast<std::size_t>(k)] = data[buffer.offsetOf(k)];
        }
        return values;
    });
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(layers_);
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers)
        throw PocketTTSError::processingFailed("PocketTTS state snapshot holds " +
                                               std::to_string(snapshot.kBuffers.size()) +
                                               " layers, expected " + std::to_string(layers_));
    if (!std::isfinite(snapshot.position) || snapshot.position < 0 ||
        snapshot.position > static_cast<float>(PocketTtsConstants::kvCacheMaxLen))
        throw PocketTTSError::processingFailed("PocketTTS state snapshot position " +
                                               std::to_string(snapshot.position) + " is outside the cache");
    for (int i = 0; i < layers_; ++i) {
        writeBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], keyName(i));
        writeBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], valueName(i));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<Half> zeros(bufferElements);
    for (int i = 0; i < layers_; ++i) {
        writeBuffer(zeros, keyName(i));
        writeBuffer(zeros, valueName(i));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readBuffer(keyName(i)));
        snapshot.vBuffers.push_back(readBuffer(valueName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, int tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1)
        return;
    PocketTtsSynthesizer::validateKVCacheCapacity(checkedPosition(), tokenCount);
    for (int offset = 0; offset < tokenCount;) {
        const int chunk = std::min(tokenCount - offset, batchRows);
        const auto from = std::min(flatConditioning.size(), static_cast<std::size_t>(offset) * width);
        const auto take = std::min(flatConditioning.size() - from, static_cast<std::size_t>(chunk) * width);
        FeatureMap inputs{
            {"conditioning", floats(flatConditioning.subspan(from, take), {1, batchRows, width})},
            {"valid_len", scalar(static_cast<float>(chunk))},
            {"position", scalar(position_)}};
        const auto output =
            models_.prefill->prediction(DictionaryFeatureProvider(std::move(inputs)), *state_);
        if (const auto next = output.multiArray("new_position"); next && next->count() > 0)
            position_ = static_cast<float>(next->value(0));
        else
            position_ += static_cast<float>(chunk);
        offset += chunk;
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    PocketTtsSynthesizer::validateKVCacheCapacity(checkedPosition(), 1);
    constexpr auto latentDim = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    if (sequence.size() < latentDim || noise.size() < latentDim)
        throw PocketTTSError::processingFailed("PocketTTS generate needs 32 sequence and 32 noise values");
    FeatureMap inputs{{"sequence", floats(sequence.first(latentDim), {1, 1, PocketTtsConstants::latentDim})},
                      {"latent_init", floats(noise.first(latentDim), {1, PocketTtsConstants::latentDim})},
                      {"position", scalar(position_)}};
    const auto output = models_.generate->prediction(DictionaryFeatureProvider(std::move(inputs)), *state_);
    const auto latent = output.multiArray("latent_final");
    if (!latent)
        throw StateError::missingOutput("latent_final");
    const auto eos = output.multiArray("is_eos");
    if (!eos)
        throw StateError::missingOutput("is_eos");
    position_ += 1;
    if (latent->count() < PocketTtsConstants::latentDim || eos->count() < 1)
        throw PocketTTSError::processingFailed("PocketTTS generate returned too few values");
    Frame frame;
    const auto values = platform::neural::floatValues(*latent, PocketTtsConstants::latentDim);
    std::copy(values.begin(), values.end(), frame.latent.begin());
    frame.eosLogit = static_cast<float>(eos->value(0));
    return frame;
}

PocketTtsStateEngine::Fp16Snapshot
PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers) {
    const auto count = static_cast<int>(snapshot.layers.size());
    if (count != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t length = snapshot.cacheSeqLen;
    if (length > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) +
                                               " exceeds capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    if (length < 0 || count == 0)
        throw PocketTTSError::processingFailed("voice snapshot holds no layers or a negative seqLen");
    const auto half = static_cast<std::size_t>(length) * width;
    Fp16Snapshot result;
    for (int i = 0; i < layers; ++i) {
        const auto& values = snapshot.layers[static_cast<std::size_t>(i)].cache;
        if (values.size() != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(values.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
        std::vector<Half> keys(bufferElements), vals(bufferElements);
        const std::span<const float> all(values);
        platform::neural::toHalf(all.first(half), std::span<Half>(keys).first(half));
        platform::neural::toHalf(all.subspan(half), std::span<Half>(vals).first(half));
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(vals));
    }
    result.position = static_cast<float>(snapshot.layers.front().offset);
    return result;
}

} // namespace corvenna
