#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/foundation/split_mix64.h"
#include "engine/synthesis/neutts/neu_tts_models.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Runs the NeuTTS chain for one text: the prompt through the prefill model, the prefill's key/value caches
// handed to the decode model's state, speech-code tokens drawn one at a time by seeded top-k sampling until
// the end token or the context limit, and the codes among them through the codec (24 kHz).
class NeuTtsSynthesizer {
public:
    class SynthesisError : public Error {
    public:
        enum class Kind { missingOutput, noSpeechGenerated, nonFiniteOutput, emptyText };

        // "Model output '<detail>' missing or has unexpected type"
        static SynthesisError missingOutput(const std::string& detail);
        // "The language model produced no speech tokens"
        static SynthesisError noSpeechGenerated();
        // "Model output '<name>' holds values that are not finite"
        static SynthesisError nonFiniteOutput(const std::string& name);
        // "There is no text to speak."
        static SynthesisError emptyText();

        Kind kind() const noexcept { return kind_; }

    private:
        SynthesisError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
        Kind kind_;
    };

    struct Result {
        std::vector<float> samples;
        std::int64_t codeCount = 0; // codes among the generated tokens, before the codec's cap of 2000
        double prefillSeconds = 0;
        double handOverSeconds = 0; // the decode state made and filled from the prefill's caches
        double decodeSeconds = 0;
        std::int64_t generatedTokenCount = 0; // the end token included when it was drawn
        double codecSeconds = 0;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

    // Throws NeuTtsPrompt::PromptError (unknown speaker before any file is read, emotion, prompt length,
    // special tokens), the reference file's read and decode errors, SynthesisError, the runtime's errors and
    // platform::CancellationError when stopped between steps.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                      float temperature, int topK, std::uint64_t seed, std::stop_token stop = {}) const;

    // One token from the scores: the k best in one pass (the lower id among equal scores, NaN never), softmax
    // at the temperature (at least 1e-6) in 32-bit floats, one draw of the generator. A k below 1 counts
    // as 1. Throws SynthesisError missingOutput("logits") when no score is above negative infinity.
    static std::int64_t sampleTopK(std::span<const float> logits, int k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

    // Every element as 32-bit floats from a Float16 or Float32 array; missingOutput("unexpected dataType
    // <code>") for other element types.
    static std::vector<float> floatBuffer(const platform::neural::MultiArray& array);
    // The same values without a copy when the array holds gapless Float32 (the span reads the array, which
    // must outlive it), else widened into `widened` (the span reads that). Throws as floatBuffer.
    static std::span<const float> floatView(const platform::neural::MultiArray& array,
                                            std::vector<float>& widened);

private:
    std::vector<float> decodeCodes(const std::vector<std::int32_t>& codes) const;

    NeuTtsModels models_;
};

} // namespace corvenna
