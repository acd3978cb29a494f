#include "engine/voice/local_vqe_stream.h"

#include "engine/voice/finite_samples.h"
#include "engine/voice/local_vqe_error.h"
#include "platform/task.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::FeatureType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

constexpr std::int64_t kOutputDelay = 256;

// The number of elements a declared shape holds; -1 when a dimension is not a fixed size or it overflows.
std::int64_t declaredCount(const Shape& shape) {
    std::int64_t product = 1;
    for (const auto dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(product, dimension, &product))
            return -1;
    }
    return shape.empty() ? 0 : product;
}

// The first `count` values of an output as 32-bit floats, zeros after what it holds.
std::vector<float> floats(const MultiArray& output, std::int64_t count) {
    auto values = platform::neural::floatValues(output, std::min(output.count(), count));
    values.resize(static_cast<std::size_t>(count), 0.0f);
    return values;
}

void copyInto(MultiArray& input, std::span<const float> samples) {
    std::memcpy(input.data<float>(), samples.data(), samples.size() * sizeof(float));
}

} // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::neural::Model> model, std::int64_t samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    if (!model_)
        throw LocalVqeError::notInitialized();
    if (samplesPerCall_ < 1)
        throw std::invalid_argument("samplesPerCall must be at least 1, got " +
                                    std::to_string(samplesPerCall_));
    const auto& description = model_->description();
    const auto* mic = description.input("mic");
    const auto* ref = description.input("ref");
    const auto isArray = [](const platform::neural::FeatureDescription* feature) {
        return feature != nullptr && feature->type == FeatureType::MultiArray &&
               feature->multiArrayConstraint;
    };
    if (!isArray(mic) || !isArray(ref))
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const Shape& micShape = mic->multiArrayConstraint->shape;
    const std::int64_t consumed = declaredCount(micShape);
    if (consumed != samplesPerCall_ || ref->multiArrayConstraint->shape != micShape) {
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                                " samples per call, expected " +
                                                std::to_string(samplesPerCall_));
    }
    micInput_ = MultiArray::make(micShape, ElementType::Float32);
    refInput_ = MultiArray::make(ref->multiArrayConstraint->shape, ElementType::Float32);

    for (const auto& input : description.inputs) {
        if (!input.name.starts_with("in_") || input.type != FeatureType::MultiArray)
            continue;
        const std::string base = input.name.substr(3);
        if (description.output("out_" + base) == nullptr)
            throw LocalVqeError::modelLoadingFailed("state '" + base + "' has no matching output");
        stateNames_.push_back(base);
        if (input.multiArrayConstraint)
            stateShapes_[base] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty())
        throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates();
}

LocalVqeStream::StateMap LocalVqeStream::zeroStates() const {
    StateMap states;
    for (const auto& name : stateNames_) {
        if (const auto shape = stateShapes_.find(name); shape != stateShapes_.end())
            states[name] = MultiArray::make(shape->second, ElementType::Float32);
    }
    return states;
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    if (mic.size() != reference.size()) {
        throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                            static_cast<std::int64_t>(reference.size()));
    }
    requireFiniteSamples(mic, "Mic sample");
    requireFiniteSamples(reference, "Reference sample");
    OperationTurn::Held held(turn_, stop);
    if (stop.stop_requested())
        throw platform::CancellationError();
    try {
        return enhanceExclusive(mic, reference, stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
    OperationTurn::Held held(turn_, stop);
    if (stop.stop_requested())
        throw platform::CancellationError();
    try {
        return flushExclusive(stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

void LocalVqeStream::reset(std::stop_token stop) {
    OperationTurn::Held held(turn_, stop);
    if (stop.stop_requested())
        throw platform::CancellationError();
    clearClip();
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic,
                                                    std::span<const float> reference, std::stop_token stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    std::size_t offset = 0;
    for (; pendingMic_.size() - offset >= n; offset += n) {
        const auto block = runCall(std::span(pendingMic_).subspan(offset, n),
                                   std::span(pendingRef_).subspan(offset, n), stop);
        output.insert(output.end(), block.begin(), block.end());
    }
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    return emit(std::move(output));
}

// At least 256 zeros past the last real sample, up to whole blocks, bring out its enhanced version; the
// output is cut to what the clip still owes.
std::vector<float> LocalVqeStream::flushExclusive(std::stop_token stop) {
    const std::int64_t outstanding = samplesIn_ - samplesOut_;
    if (outstanding < 1) {
        clearClip();
        return {};
    }
    const auto pending = static_cast<std::int64_t>(pendingMic_.size());
    const std::int64_t target =
        samplesPerCall_ * ((pending + kOutputDelay + samplesPerCall_ - 1) / samplesPerCall_);
    pendingMic_.resize(static_cast<std::size_t>(target), 0.0f);
    pendingRef_.resize(static_cast<std::size_t>(target), 0.0f);
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    for (std::size_t offset = 0; offset < pendingMic_.size(); offset += n) {
        const auto block = runCall(std::span(pendingMic_).subspan(offset, n),
                                   std::span(pendingRef_).subspan(offset, n), stop);
        output.insert(output.end(), block.begin(), block.end());
    }
    auto rest = emit(std::move(output));
    rest.resize(std::min(rest.size(), static_cast<std::size_t>(outstanding)));
    clearClip();
    return rest;
}

std::vector<float> LocalVqeStream::emit(std::vector<float> block) {
    if (leadingSamplesToDrop_ > 0) {
        const auto drop = std::min(static_cast<std::int64_t>(block.size()), leadingSamplesToDrop_);
        block.erase(block.begin(), block.begin() + drop);
        leadingSamplesToDrop_ -= drop;
    }
    samplesOut_ += static_cast<std::int64_t>(block.size());
    return block;
}

// mic, ref: one block each; the states of the previous call go in as "in_<name>" and come back as
// "out_<name>", adopted without a copy.
std::vector<float> LocalVqeStream::runCall(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
    if (states_.empty())
        states_ = zeroStates();
    copyInto(*micInput_, mic);
    copyInto(*refInput_, reference);
    FeatureMap inputs{{"mic", micInput_}, {"ref", refInput_}};
    for (const auto& name : stateNames_) {
        if (const auto state = states_.find(name); state != states_.end())
            inputs.emplace("in_" + name, state->second);
    }
    DictionaryFeatureProvider result;
    try {
        result = model_->prediction(DictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    if (stop.stop_requested())
        throw platform::CancellationError();
    for (const auto& name : stateNames_) {
        auto state = result.multiArray("out_" + name);
        if (!state)
            throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        states_[name] = std::move(state);
    }
    const auto enhanced = result.multiArray("enhanced");
    if (!enhanced)
        throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return floats(*enhanced, samplesPerCall_);
}

void LocalVqeStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = kOutputDelay;
}

} // namespace corvenna
