#include "engine/synthesis/pockettts/pocket_tts_kv_cache.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t blockValues = capacity * kvCacheValuesPerPosition; // one half of a combined layer

Shape splitShape() {
    return {1, capacity, kvCacheHeads, kvCacheHeadWidth};
}
Shape combinedShape() {
    return {2, 1, capacity, kvCacheHeads, kvCacheHeadWidth};
}

MultiArrayPtr zeros(Shape shape) {
    return MultiArray::make(std::move(shape), ElementType::Float32);
}

MultiArrayPtr counter(double value) {
    auto array = zeros({1});
    array->setValue(0, value);
    return array;
}

MultiArrayPtr deepCopy(const MultiArray& source) {
    auto copy = MultiArray::make(source.shape(), source.type());
    platform::neural::copyElements(source, *copy);
    return copy;
}

std::vector<MultiArrayPtr> deepCopies(const std::vector<MultiArrayPtr>& arrays) {
    std::vector<MultiArrayPtr> copies;
    copies.reserve(arrays.size());
    for (const auto& array : arrays)
        copies.push_back(deepCopy(*array));
    return copies;
}

int readPosition(const MultiArray& counter) {
    const double value = counter.count() > 0 ? counter.value(0) : std::nan("");
    if (!std::isfinite(value) || value <= -1.0 || value >= static_cast<double>(capacity) + 1.0)
        throw PocketTTSError::processingFailed("PocketTTS KV cache position counter holds " +
                                               std::to_string(value) + ", outside the cache");
    return static_cast<int>(value); // toward zero
}

MultiArrayPtr requiredOutput(const platform::neural::FeatureProvider& output, const std::string& name,
                             std::string_view label, std::string_view what) {
    auto array = output.multiArray(name);
    if (!array)
        throw PocketTTSError::processingFailed("Missing " + std::string(label) + " " + std::string(what) +
                                               " output: " + name);
    return array;
}

} // namespace

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
    KVCacheState state;
    if (splitKV)
        state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        state.caches.push_back(zeros(splitKV ? splitShape() : combinedShape()));
        if (splitKV)
            state.vCaches->push_back(zeros(splitShape()));
        state.positions.push_back(counter(0));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
    const auto count = static_cast<int>(snapshot.layers.size());
    if (count != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t length = snapshot.cacheSeqLen;
    if (length > capacity)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) +
                                               " exceeds model capacity " + std::to_string(capacity));
    if (length < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) +
                                               " is negative");
    const auto half = static_cast<std::size_t>(length * kvCacheValuesPerPosition);
    for (int i = 0; i < layers; ++i) {
        const auto& values = snapshot.layers[static_cast<std::size_t>(i)].cache;
        if (values.size() != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(values.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
    }
    KVCacheState state;
    if (splitKV)
        state.vCaches.emplace();
    for (const auto& layer : snapshot.layers) {
        const auto keys = layer.cache.begin();
        const auto values = keys + static_cast<std::ptrdiff_t>(half);
        if (splitKV) {
            auto k = zeros(splitShape());
            auto v = zeros(splitShape());
            std::copy(keys, values, k->data<float>());
            std::copy(values, layer.cache.end(), v->data<float>());
            state.caches.push_back(std::move(k));
            state.vCaches->push_back(std::move(v));
        } else {
            auto kv = zeros(combinedShape());
            std::copy(keys, values, kv->data<float>());
            std::copy(values, layer.cache.end(), kv->data<float>() + blockValues);
            state.caches.push_back(std::move(kv));
        }
        state.positions.push_back(counter(static_cast<double>(layer.offset)));
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    copy.caches = deepCopies(state.caches);
    if (state.vCaches)
        copy.vCaches = deepCopies(*state.vCaches);
    copy.positions = deepCopies(state.positions);
    return copy;
}

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 &&
        capacity - currentPosition >= additionalPositions)
        return;
    throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " +
                                           std::to_string(currentPosition) + ", requested " +
                                           std::to_string(additionalPositions) +
                                           " additional position(s), capacity " + std::to_string(capacity));
}

int kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const int first = readPosition(*state.positions.front());
    for (std::size_t i = 1; i < state.positions.size(); ++i)
        if (readPosition(*state.positions[i]) != first)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    return first;
}

void addCacheInputs(platform::neural::FeatureMap& inputs, const KVCacheState& state, int layers) {
    for (int i = 0; i < layers; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const auto suffix = std::to_string(i);
        if (state.vCaches) {
            inputs.insert_or_assign("k_cache" + suffix, state.caches[index]);
            inputs.insert_or_assign("v_cache" + suffix, (*state.vCaches)[index]);
        } else {
            inputs.insert_or_assign("cache" + suffix, state.caches[index]);
        }
        inputs.insert_or_assign("position" + suffix, state.positions[index]);
    }
}

void extractCacheOutputs(const platform::neural::FeatureProvider& output, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel) {
    for (std::size_t i = 0; i < layerKeys.cacheKeys.size(); ++i) {
        auto cache = requiredOutput(output, layerKeys.cacheKeys[i], modelLabel, "cache");
        auto position = requiredOutput(output, layerKeys.positionKeys.at(i), modelLabel, "position");
        if (state.caches.size() <= i)
            state.caches.resize(i + 1);
        if (state.positions.size() <= i)
            state.positions.resize(i + 1);
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (layerKeys.vCacheKeys) {
            auto values = requiredOutput(output, layerKeys.vCacheKeys->at(i), modelLabel, "v-cache");
            if (state.vCaches) {
                if (state.vCaches->size() <= i)
                    state.vCaches->resize(i + 1);
                (*state.vCaches)[i] = std::move(values);
            }
        }
    }
}

} // namespace corvenna::PocketTtsSynthesizer
