#pragma once

#include "engine/asr/batch/asr_config.h"
#include "engine/asr/batch/language.h"
#include "engine/asr/batch/tdt_decoder_state.h"
#include "engine/asr/batch/tdt_hypothesis.h"
#include "engine/asr/batch/tdt_model_inference.h"
#include "engine/asr/batch/token_vocabulary.h"
#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// What one decode call works on: the encoder output of one model window and the options of the call.
struct TdtDecodeInput {
    platform::neural::MultiArrayPtr encoderOutput; // "encoder": [1, H, T] or [1, T, H] Float32
    std::int64_t encoderSequenceLength = 0;        // valid encoder frames
    std::int64_t actualAudioFrames = 0;            // frames that hold real audio
    const platform::neural::Model* decoderModel = nullptr;
    const platform::neural::Model* jointModel = nullptr;
    std::int64_t contextFrameAdjustment = 0; // added to a carried time jump to find the start frame
    bool isLastChunk = false;                // the window ends the recording: a final flush runs
    std::int64_t globalFrameOffset = 0;      // added to every recorded frame
    std::optional<Language> language =
        std::nullopt; // turns on the script filter (and for French the blocklist)
    const TokenVocabulary* vocabulary = nullptr;
    const std::set<std::int64_t>* punctuationTokenIds = nullptr; // none: ASRConstants::punctuationTokens
    std::optional<std::int64_t> emitTokensAfterGlobalFrame =
        std::nullopt; // tokens at earlier global frames are held back
    std::optional<std::int64_t> initialTimeIndexOverride = std::nullopt; // the start frame, when given
};

// Greedy decoding of a token-and-duration transducer over one window of encoder frames: the prediction
// network (decoder model) consumes each token found, and the joint model turns one frame and the network's
// projection into a token, its probability and the frames to advance.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config);

    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    // Decodes the window, continuing from the state (updated in place: tensors, last token, the projection of
    // the last token the network consumed, and the time jump). Throws ASRError processingFailed for malformed
    // model outputs, the models' own errors, and platform::CancellationError when `stop` is requested at the
    // top of a loop step.
    TdtHypothesis decodeWithTimings(const TdtDecodeInput& input, TdtDecoderState& decoderState,
                                    std::stop_token stop = {});

    // The 44 ids of the multilingual vocabulary that French decoding replaces by a Latin candidate.
    static const std::set<std::int64_t>& englishBlocklistIds();

    // Replaces a decision whose piece is not written in the language's script by the best top-K candidate
    // that is; leaves it when anything it needs is missing.
    static void tokenLanguageFilter(std::int64_t& label, float& score,
                                    const std::optional<std::vector<std::int64_t>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const TokenVocabulary* vocabulary,
                                    std::int64_t blankId);
    // Replaces a blocklisted decision by the best top-K candidate that is not blank, not blocklisted and has
    // a Latin piece.
    static void applyEnglishBlocklist(std::int64_t& label, float& score,
                                      std::span<const std::int64_t> topKIds,
                                      std::span<const float> topKLogits, const TokenVocabulary& vocabulary,
                                      std::int64_t blankId);
};

// The decoder of the older models whose blank id is 1024: the same decoding with that blank id, and never a
// language or vocabulary.
class TdtDecoderV2 {
public:
    static constexpr int blankId = 1024;

    explicit TdtDecoderV2(const ASRConfig& config);

    ASRConfig config;

    TdtHypothesis decodeWithTimings(TdtDecodeInput input, TdtDecoderState& decoderState,
                                    std::stop_token stop = {});
};

// A joint probability as a confidence: 0 when not finite, otherwise limited to 0...1.
float clampedScore(float probability);

} // namespace corvenna
