#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/styletts2/styletts2_model_store.h"
#include "platform/neural/feature_provider.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// The StyleTTS2 model chain for one utterance: token ids and a reference log-mel (80 bands × frames, band
// major) to mono samples at 24 kHz. Text encoder, BERT and reference encoder, the diffusion sampler on seeded
// noise, the style blend, durations and the token-to-frame alignment, F0/N and the two decoder stages, then
// the tail trim. Nothing is kept between calls; calls may run at once. `stop` is checked before every model
// call (platform::CancellationError).
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // alpha and beta weigh the predicted acoustic and prosodic style halves against the reference's (1 keeps
    // the prediction). Throws StyleTTS2Error: noBucketAvailable for more than 256 ids and invalidTensorShape
    // for no ids or a mel of other than 80 × referenceMelFrames values (both before any model runs);
    // notInitialized when a stage is not loaded; inferenceFailed naming the stage for a failed prediction, a
    // missing output or one that is not a number; invalidTensorShape naming the stage for an output of the
    // wrong size. A failure returns nothing.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  std::stop_token stop = {}) const;

    // The token length BERT and the sampler run on: 57 up to 57 ids, else the smallest bucket that holds
    // them.
    static int paddedLength(int tokenCount);

private:
    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

} // namespace corvenna
