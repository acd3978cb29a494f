#pragma once

#include "engine/synthesis/chatterbox/chatterbox_nano_constants.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_models.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// Turns one text into 24 kHz mono samples with a loaded Nano set: one batch row, no alignment monitor, the
// speech-token budget of the capacity enforced while generating, three silence tokens appended before the
// flow stage. The decoder's layer count and cache size are those of its state.
class ChatterboxNanoSynthesizer {
public:
    struct Options {
        float temperature = ChatterboxNanoConstants::temperature;
        std::int64_t topK = ChatterboxNanoConstants::topK;
        float topP = ChatterboxNanoConstants::topP;
        float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty;
        std::uint64_t seed = 0;
    };

    struct Result {
        std::vector<float> samples;
        std::int64_t speechTokenCount = 0; // generated speech tokens plus the three silence tokens
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models) : models_(std::move(models)) {}

    // Throws ChatterboxError, platform::CancellationError, or the runtime's errors unchanged.
    Result synthesize(std::string_view text, const Options& options, std::stop_token stop = {}) const;

    // The prefill input [1, 512, 768]: the conditioning, the text rows and the start-of-speech row.
    std::vector<float> prefillEmbeds(std::span<const std::int64_t> textIds) const;

private:
    ChatterboxNanoModels models_;
    // One decoder state for every call (copies of the synthesizer share it).
    std::shared_ptr<ChatterboxSynthesisSteps::KeptDecoderState> decoderState_ =
        std::make_shared<ChatterboxSynthesisSteps::KeptDecoderState>();
};

} // namespace corvenna
