#pragma once

#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/split_mix64.h"
#include "engine/synthesis/chatterbox/chatterbox_flow_stages.h"
#include "engine/synthesis/chatterbox/chatterbox_table.h"
#include "engine/synthesis/chatterbox/chatterbox_tables.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

// Small steps both Chatterbox synthesizers and their audio stages take.
namespace corvenna::ChatterboxSynthesisSteps {

using Clock = std::chrono::steady_clock;

// Throws platform::CancellationError once a stop is requested.
void throwIfStopped(const std::stop_token& stop);

// Row `row` of a table `width` values wide; refuses (processingFailed naming the table) a row outside it.
std::span<const float> tableRow(const ChatterboxTable& table, std::int64_t row, std::int64_t width,
                                std::string_view name);

// The values of a model's output as floats, at least `needed` of them: "<model> output "<name>" holds 10
// values; 16388 needed" otherwise; "<model> output missing" when there is no such multi-array.
std::vector<float> outputValues(const platform::neural::FeatureProvider& outputs, std::string_view model,
                                std::string_view name, std::int64_t needed);

// The prefill over its embeddings ([batch, window, width] float32 values) and true length, timed.
struct Prefill {
    platform::neural::DictionaryFeatureProvider outputs;
    double seconds = 0;
};
Prefill runPrefill(const platform::neural::Model& prefill, const std::vector<float>& embeds,
                   const platform::neural::Shape& shape, std::int64_t length);

// The decoder's state, kept from call to call: a fresh state of the real size (240 MB) takes long to fault
// in, and seeding overwrites every value of its caches. A call holds it until its lease ends; a call that
// finds it held, or a decoder whose state holds more than its caches, gets a state of its own.
class KeptDecoderState {
public:
    struct Lease {
        std::unique_lock<std::mutex> hold;
        std::shared_ptr<platform::neural::State> state;
    };
    // The state holding the prefill's "kv_k" and "kv_v", one layer per state buffer.
    Lease seeded(const platform::neural::Model& decode, const platform::neural::MultiArray& keys,
                 const platform::neural::MultiArray& values);

private:
    std::mutex mutex_;
    std::shared_ptr<platform::neural::State> state_;
};

// The flow and the vocoder over the speech tokens, each timed.
struct Audio {
    std::vector<float> samples;
    double flowSeconds = 0;
    double vocoderSeconds = 0;
};
Audio runAudioStages(const platform::neural::Model& flow, const platform::neural::Model& vocoder,
                     const ChatterboxTables::Voice& voice, std::span<const std::int64_t> speech,
                     const ChatterboxFlowStages::Buckets& buckets, SplitMix64& generator,
                     const std::stop_token& stop);

} // namespace corvenna::ChatterboxSynthesisSteps
