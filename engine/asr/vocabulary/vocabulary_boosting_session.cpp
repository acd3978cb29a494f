#include "engine/asr/vocabulary/vocabulary_boosting_session.h"

#include "engine/asr/batch/asr_models_error.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace corvenna {

const VocabularyRescorerConfig& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorerConfig config = [] {
        VocabularyRescorerConfig made;
        made.useAdaptiveThresholds = true;
        made.referenceTokenCount = 3;
        made.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        made.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        made.spotterRescueMinSimilarity = 0.3f;
        made.spotterRescueMultiWordMinSimilarity = 0.5f;
        made.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        return made;
    }();
    return config;
}

VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorerConfig> config)
    : vocabulary_(std::move(vocabulary)) {
    const auto folder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    if (ctcModels.vocabulary.empty())
        throw AsrModelsError::loadingFailed("The CTC models carry no vocabulary");
    const bool allTokenised =
        std::all_of(vocabulary_.terms.begin(), vocabulary_.terms.end(), [](const CustomVocabularyTerm& term) {
            return term.ctcTokenIds && !term.ctcTokenIds->empty();
        });
    if (!allTokenised) {
        const auto tokenizer = CtcTokenizer::load(folder);
        const auto before = std::count_if(
            vocabulary_.terms.begin(), vocabulary_.terms.end(),
            [](const CustomVocabularyTerm& term) { return !term.ctcTokenIds || term.ctcTokenIds->empty(); });
        auto [terms, dropped] = CustomVocabularyContext::withCtcTokens(vocabulary_.terms, tokenizer);
        vocabulary_.terms = std::move(terms);
        logger_.info("Tokenized " + std::to_string(before - static_cast<std::int64_t>(dropped.size())) +
                     " vocabulary term(s) with the CTC tokenizer");
        for (const auto& text : dropped)
            logger_.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    if (vocabulary_.terms.empty())
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    CtcKeywordSpotter spotter(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size()));
    vocabSizeConfig_ =
        ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
    rescorer_.emplace(VocabularyRescorer::create(
        spotter, vocabulary_, config.value_or(VocabularyRescorerConfig::defaults()), folder));
    spotter_.emplace(std::move(spotter));
}

std::vector<std::string>
VocabularyBoostingSession::detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        if (seen.insert(platform::unicode::lowercased(detection.term.text)).second)
            texts.push_back(detection.term.text);
    }
    return texts;
}

std::optional<RescoreOutput> VocabularyBoostingSession::rescore(const std::string& text,
                                                                const std::vector<TokenTiming>& tokenTimings,
                                                                std::span<const float> audioSamples,
                                                                std::stop_token stop) const {
    if (tokenTimings.empty() || audioSamples.empty())
        return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const auto words = buildRescorerWordTimings(tokenTimings);
    const float minSimilarity = std::isnan(vocabulary_.minSimilarity)
                                    ? vocabSizeConfig_.minSimilarity
                                    : std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
    auto output =
        rescorer_->useBKTree()
            ? rescorer_->rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs,
                                                              spotted.frameDuration, vocabSizeConfig_.cbw,
                                                              0.5, minSimilarity, nullptr)
            : rescorer_->rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs,
                                                              spotted.frameDuration, vocabSizeConfig_.cbw,
                                                              0.5, minSimilarity, nullptr);
    auto detected = detectedTermTexts(spotted.detections);
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                     " replacement(s)");
        for (const auto& replacement : output.replacements) {
            if (replacement.shouldReplace)
                logger_.debug("  '" + replacement.originalWord + "' \u2192 '" +
                              replacement.replacementWord.value_or("") + "'");
        }
        output.detectedTerms = std::move(detected);
        return output;
    }
    if (!detected.empty())
        return RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
    return std::nullopt;
}

} // namespace corvenna
