#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"

#include "engine/foundation/elapsed_seconds.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"
#include "platform/task.h"

#include <algorithm>
#include <future>

namespace corvenna::ChatterboxSynthesisSteps {

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

std::span<const float> tableRow(const ChatterboxTable& table, std::int64_t row, std::int64_t width,
                                std::string_view name) {
    if (row < 0 || row >= table.rows || table.cols != width ||
        static_cast<std::int64_t>(table.values.size()) < table.rows * table.cols)
        throw ChatterboxError::processingFailed(std::string(name) + " has no row " + std::to_string(row));
    return table.row(row);
}

std::vector<float> outputValues(const platform::neural::FeatureProvider& outputs, std::string_view model,
                                std::string_view name, std::int64_t needed) {
    const auto array = outputs.multiArray(name);
    if (!array)
        throw ChatterboxError::processingFailed(std::string(model) + " output missing");
    auto values = ChatterboxMLSupport::floatBuffer(*array);
    if (static_cast<std::int64_t>(values.size()) < needed) {
        throw ChatterboxError::processingFailed(std::string(model) + " output \"" + std::string(name) +
                                                "\" holds " + std::to_string(values.size()) + " values; " +
                                                std::to_string(needed) + " needed");
    }
    return values;
}

Prefill runPrefill(const platform::neural::Model& prefill, const std::vector<float>& embeds,
                   const platform::neural::Shape& shape, std::int64_t length) {
    using platform::neural::ElementType;
    using platform::neural::MultiArray;
    auto input = MultiArray::make(shape, ElementType::Float32);
    std::copy(embeds.begin(), embeds.end(), input->data<float>());
    auto inputLength = MultiArray::make({1}, ElementType::Int32);
    inputLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(length);
    const auto start = Clock::now();
    auto outputs = prefill.prediction(platform::neural::DictionaryFeatureProvider(
        platform::neural::FeatureMap{{"inputs_embeds", input}, {"input_len", inputLength}}));
    return {std::move(outputs), secondsSince(start)};
}

KeptDecoderState::Lease KeptDecoderState::seeded(const platform::neural::Model& decode,
                                                 const platform::neural::MultiArray& keys,
                                                 const platform::neural::MultiArray& values) {
    Lease lease{std::unique_lock(mutex_, std::try_to_lock), nullptr};
    if (lease.hold.owns_lock()) {
        if (!state_)
            state_ = decode.makeState();
        lease.state = state_;
    } else {
        lease.state = decode.makeState();
    }
    const auto geometry = ChatterboxMLSupport::cacheGeometry(*lease.state);
    if (lease.hold.owns_lock() &&
        static_cast<std::int64_t>(lease.state->bufferNames().size()) != 2 * geometry.layerCount) {
        // Buffers beyond the caches would carry the last call's values: this decoder gets a fresh state a
        // call.
        state_.reset();
        lease.state = decode.makeState();
    }
    ChatterboxMLSupport::seedState(*lease.state, keys, values, geometry.layerCount, geometry.layerElements);
    return lease;
}

Audio runAudioStages(const platform::neural::Model& flow, const platform::neural::Model& vocoder,
                     const ChatterboxTables::Voice& voice, std::span<const std::int64_t> speech,
                     const ChatterboxFlowStages::Buckets& buckets, SplitMix64& generator,
                     const std::stop_token& stop) {
    Audio audio;
    throwIfStopped(stop);
    const auto flowStart = Clock::now();
    // The vocoder's 4.32 M (extended 8.64 M) Gaussians are drawn while the flow model runs, from the
    // positions they would take after the flow's noise and the phases. The array is made here, so the drawing
    // thread allocates nothing (memory freed in a passing thread's allocator arena would stay with it).
    const auto totalTokens = static_cast<std::int64_t>(voice.promptTokens.size() + speech.size());
    const auto noise = ChatterboxFlowStages::noiseArray(buckets.frames);
    auto drawn = std::async(std::launch::async,
                            [ahead = ChatterboxFlowStages::afterFlowAndPhases(generator, totalTokens),
                             &noise] { ChatterboxFlowStages::drawNoise(ahead, *noise); });
    const auto mel = ChatterboxFlowStages::runFlow(flow, voice, speech, buckets, generator);
    audio.flowSeconds = secondsSince(flowStart);
    throwIfStopped(stop);
    const auto vocoderStart = Clock::now();
    drawn.get(); // ready, unless the flow model ran faster than the drawing
    audio.samples = ChatterboxFlowStages::runVocoder(
        vocoder, mel, 2 * static_cast<std::int64_t>(speech.size()),
        static_cast<std::int64_t>(voice.promptTokens.size()), buckets, generator, noise);
    audio.vocoderSeconds = secondsSince(vocoderStart);
    return audio;
}

} // namespace corvenna::ChatterboxSynthesisSteps
