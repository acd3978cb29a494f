#pragma once

#include "engine/synthesis/kokoro/kokoro_ane_stage.h"
#include "engine/synthesis/kokoro/kokoro_ane_synthesis_result.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// Where the chain finds its stage models (the model store). Must be safe to call from any thread.
class KokoroAneStageModels {
public:
    virtual ~KokoroAneStageModels() = default;
    // Throws KokoroAneError modelNotLoaded naming the stage's bundle when the stage is not loaded.
    virtual std::shared_ptr<platform::neural::Model> model(KokoroAneStage stage) const = 0;
};

// The seven-stage chain of the older model generation: one piece of token ids, one style row and a speed in,
// 24 kHz audio out. Stateless; stages hand their outputs on as float16 copies, except the noise stage's
// float32 inputs and the tail's float32 input.
namespace KokoroAneSynthesizer {

// Throws KokoroAneError invalidVoicePack for a style half of a length other than 128, modelNotLoaded for a
// stage the store lacks (reached in chain order), predictionFailed for a stage that fails,
// unexpectedOutputShape for a missing output, nonFiniteModelOutput for durations or audio that are not
// finite, acousticFramesExceedCap beyond 2000 frames; platform::CancellationError once `stop` is requested
// (checked before the first stage and after each of the first six).
KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed,
                                    const KokoroAneStageModels& store, std::stop_token stop = {});

// Each duration rounded half away from zero and held to 1 ... 2000. Throws KokoroAneError
// nonFiniteModelOutput ("postAlbert", "duration") when one is not finite.
std::vector<std::int32_t> predictedDurations(std::span<const float> durations);

} // namespace KokoroAneSynthesizer
} // namespace corvenna
