#pragma once

#include "engine/asr/vocabulary/context_biasing_constants.h"
#include "engine/asr/vocabulary/ctc_keyword_spotter.h"
#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/asr/vocabulary/custom_vocabulary_context.h"
#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "engine/foundation/app_logger.h"

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// What a recogniser needs to apply a custom vocabulary to its transcripts: the terms with their CTC token
// ids, the keyword spotter over the CTC models and the rescorer, with thresholds chosen by the number of
// terms. Immutable once built; copies share the models and the tokenizer, and rescore may run from several
// threads at once.
class VocabularyBoostingSession {
public:
    // Tokenises the terms that have no CTC token ids with the tokenizer of the models' default folder
    // (dropping, with a warning, those without usable tokens) and builds the spotter (blank = the vocabulary
    // size) and the rescorer. Throws CtcTokenizer::Error when that folder has no usable "tokenizer.json", and
    // AsrModelsError when the models carry no vocabulary.
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorerConfig> config = std::nullopt);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }

    // Spots the terms in the audio (16 kHz mono) and lets the rescorer replace mis-heard words. Nothing when
    // there are no token timings or samples, when spotting fails (logged) or yields no frames, and when
    // nothing was detected or replaced. Never throws, except platform::CancellationError when stopped.
    std::optional<RescoreOutput> rescore(const std::string& text,
                                         const std::vector<TokenTiming>& tokenTimings,
                                         std::span<const float> audioSamples,
                                         std::stop_token stop = {}) const;

    // The distinct texts (by lower case) of the detections in order of their start times.
    static std::vector<std::string>
    detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections);

    // The rescorer configuration of the unified streaming recognisers: the defaults with fixed rescue
    // similarities (0.3 for one word, 0.5 for more), read once per process.
    static const VocabularyRescorerConfig& itnDefaultConfig();

private:
    AppLogger logger_{"VocabBoosting"};
    CustomVocabularyContext vocabulary_;
    std::optional<CtcKeywordSpotter> spotter_;
    std::optional<VocabularyRescorer> rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

} // namespace corvenna
