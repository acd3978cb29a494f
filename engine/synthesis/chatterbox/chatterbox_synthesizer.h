#pragma once

#include "engine/foundation/split_mix64.h"
#include "engine/synthesis/chatterbox/chatterbox_constants.h"
#include "engine/synthesis/chatterbox/chatterbox_models.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// Turns one text in one supported language into 24 kHz mono samples with a loaded multilingual set: the
// text is tokenised and framed, a prefill over a conditioned and an unconditioned batch row fills the
// decoder's caches, speech tokens are sampled one at a time under classifier-free guidance and the
// alignment monitor, and the flow and vocoder stages make the audio. The decoder's layer count and cache
// size are those of its state.
class ChatterboxSynthesizer {
public:
    struct Options {
        float cfgWeight = ChatterboxConstants::cfgWeight;
        float temperature = ChatterboxConstants::temperature;
        float repetitionPenalty = ChatterboxConstants::repetitionPenalty;
        float minP = ChatterboxConstants::minP;
        float topP = ChatterboxConstants::topP;
        std::uint64_t seed = 0;
    };

    struct Result {
        std::vector<float> samples;
        std::int64_t speechTokenCount = 0; // speech tokens passed to the flow model
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0; // tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(ChatterboxModels models) : models_(std::move(models)) {}

    // Throws ChatterboxError, platform::CancellationError when stop is requested (checked before each model
    // call and each sampled token), or the neural runtime's errors unchanged.
    Result synthesize(std::string_view text, std::string_view language, const Options& options,
                      std::stop_token stop = {}) const;

    // The prefill input: [2, 256, hidden] with the conditioning, the text rows (table row plus position row;
    // the unconditioned batch row has the position row alone) and two start-of-speech rows.
    std::vector<float> prefillEmbeds(std::span<const std::int64_t> textIds) const;

private:
    ChatterboxModels models_;
    // One decoder state for every call (copies of the synthesizer share it).
    std::shared_ptr<ChatterboxSynthesisSteps::KeptDecoderState> decoderState_ =
        std::make_shared<ChatterboxSynthesisSteps::KeptDecoderState>();
};

} // namespace corvenna
