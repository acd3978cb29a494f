#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "platform/neural/half.h"
#include "platform/neural/model.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// The two functions of "pocket_state.mlmodelc", which share one state.
struct PocketTtsStateModels {
    std::shared_ptr<platform::neural::Model> prefill;
    std::shared_ptr<platform::neural::Model> generate;
};

// The stateful generation path: the caches of every layer live in the model's state ("k_cache<i>",
// "v_cache<i>", Float16, 512 × 16 × 64 each), written and read back as half-precision snapshots. Calls run
// one at a time.
class PocketTtsStateEngine {
public:
    static constexpr std::size_t bufferElements = 512 * 16 * 64;

    struct Fp16Snapshot {
        std::vector<std::vector<platform::neural::Half>> kBuffers;
        std::vector<std::vector<platform::neural::Half>> vBuffers;
        float position = 0;
        friend bool operator==(const Fp16Snapshot&, const Fp16Snapshot&) = default;
    };

    class StateError : public Error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual,
                   std::string message);
        Kind kind_;
        std::string name_;
        std::int64_t expected_ = 0, actual_ = 0;
    };

    struct Frame {
        std::array<float, 32> latent{};
        float eosLogit = 0;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int layers);

    // Writes every layer's buffers, then sets the position. Throws StateError or PocketTTSError (a snapshot
    // with fewer buffers than layers, or a position that is not a whole number in the cache).
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // Conditions on tokenCount embeddings laid end to end, 256 a call.
    void prefill(std::span<const float> flatConditioning, int tokenCount);
    // One frame from the previous latent (or the begin-of-speech embedding) and the noise, 32 values each.
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);
    float position() const;

    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

private:
    void writeBuffer(std::span<const platform::neural::Half> values, const std::string& name);
    std::vector<platform::neural::Half> readBuffer(const std::string& name);
    int checkedPosition() const;

    PocketTtsStateModels models_;
    std::shared_ptr<platform::neural::State> state_;
    int layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
};

} // namespace corvenna
