#include "engine/synthesis/luxtts/luxtts_manager.h"

#include "engine/foundation/audio_converter.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/luxtts/luxtts_continuation.h"
#include "engine/synthesis/luxtts/luxtts_english_normalizer.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "engine/synthesis/luxtts/luxtts_model_store.h"
#include "engine/synthesis/luxtts/luxtts_solver.h"
#include "engine/synthesis/luxtts/luxtts_synthesizer.h"
#include "engine/synthesis/luxtts/luxtts_tokenizer.h"
#include "platform/task.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

namespace C = LuxTtsConstants;
namespace Continuation = LuxTtsContinuation;

// One synthesised pass of one span.
struct SpanPass {
    LuxTtsSynthesisResult result;
    Continuation::SpeechRuns speech;
    std::int64_t residualPauses = 0;
};

std::vector<double> evenPositions(int allowance) {
    std::vector<double> positions;
    for (int i = 0; i < allowance; ++i)
        positions.push_back((i + 0.5) / allowance);
    return positions;
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

LuxTtsManager::LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                             std::optional<ComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager>
LuxTtsManager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                                 std::optional<ComputeUnits> computeUnitsOverride, std::stop_token stop) {
    auto manager =
        std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize(nullptr, std::move(stop));
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void LuxTtsManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    if (isAvailable())
        return;
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler, stop);
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_)
            return; // another call finished first; its store stays
        store_ = store;
        synthesizer_ = std::make_shared<const LuxTtsSynthesizer>(store);
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

void LuxTtsManager::cleanup() {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store)
        store->unload();
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    {
        std::lock_guard lock(mutex_);
        if (g2p_)
            return g2p_;
    }
    std::lock_guard loading(g2pLoading_);
    {
        std::lock_guard lock(mutex_);
        if (g2p_)
            return g2p_;
    }
    auto made = std::make_shared<const LuxTtsG2p>();
    std::lock_guard lock(mutex_);
    g2p_ = made;
    return made;
}

LuxTtsManager::Ready LuxTtsManager::ready() const {
    std::lock_guard lock(mutex_);
    if (!store_ || !synthesizer_)
        throw LuxTtsError::notInitialized();
    return {store_, synthesizer_};
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text,
                                                const std::filesystem::path& promptAudio,
                                                std::string_view promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, std::stop_token stop) {
    const auto store = ready().store;
    const auto g2p = englishG2p();
    const auto tokenizer = store->tokenizer();
    const auto textIds = tokenizer->tokenIds(g2p->phonemize(text));
    const auto promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    return synthesizeCore(textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                          Continuation::textPausePositions(text), std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes,
                                                        const std::filesystem::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws,
                                                        int extraPauseAllowance, std::stop_token stop) {
    const auto tokenizer = ready().store->tokenizer();
    const auto textIds = tokenizer->tokenIds(phonemes);
    const auto promptIds = tokenizer->tokenIds(promptPhonemes);
    return synthesizeCore(textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                          evenPositions(extraPauseAllowance), std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(std::span<const std::int64_t> tokenIds,
                                                        const std::filesystem::path& promptAudio,
                                                        std::span<const std::int64_t> promptTokenIds,
                                                        float speed, std::uint64_t seed, int maxRedraws,
                                                        int extraPauseAllowance, std::stop_token stop) {
    return synthesizeCore(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                          evenPositions(extraPauseAllowance), std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeCore(std::span<const std::int64_t> tokenIds,
                                                    const std::filesystem::path& promptAudio,
                                                    std::span<const std::int64_t> promptTokenIds, float speed,
                                                    std::uint64_t seed, int maxRedraws,
                                                    const std::vector<double>& extraPausePositions,
                                                    std::stop_token stop) {
    const auto [store, synthesizer] = ready();

    const AudioConverter converter(C::melSampleRate);
    std::vector<float> promptSamples;
    try {
        promptSamples = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    if (promptSamples.size() > static_cast<std::size_t>(C::maxPromptSamples))
        logger_.warning(
            "LuxTTS prompt is " +
            number_text::fixed(static_cast<double>(promptSamples.size()) / C::melSampleRate, 1) +
            " s; only the first " + number_text::fixed(C::maxPromptSeconds, 1) +
            " s condition the model while the whole transcript sets the duration ratio — trim the clip "
            "and transcript to match");

    const auto tokenizer = store->tokenizer();
    Continuation::TokenIdSet pauseTokenIds;
    for (const char* mark : {",", ".", ";", ":", "!", "?", "-"}) {
        if (const auto found = tokenizer->tokenToId().find(mark); found != tokenizer->tokenToId().end())
            pauseTokenIds.insert(found->second);
    }
    Continuation::TokenIdSet boundaryTokenIds = pauseTokenIds;
    if (const auto space = tokenizer->tokenToId().find(" "); space != tokenizer->tokenToId().end())
        boundaryTokenIds.insert(space->second);

    const auto promptFrames =
        (std::min<std::int64_t>(static_cast<std::int64_t>(promptSamples.size()), C::maxPromptSamples) +
         C::hopLength / 2) /
        C::hopLength;
    const auto textCount = static_cast<std::int64_t>(tokenIds.size());
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());

    // Span plan.
    bool single = textCount <= C::continuationSpanTokens && textCount + promptCount + 1 <= C::maxTokens;
    if (single && promptSamples.size() >= 128 && promptCount != 0 && speed > 0) {
        const auto generated = LuxTtsSolver::generatedFrames(promptFrames, promptCount, textCount, speed);
        single =
            generated && promptFrames + *generated <= C::maxFrames && *generated <= C::vocoderBuckets.back();
    }
    std::vector<std::vector<std::int64_t>> spans;
    if (single) {
        spans.emplace_back(tokenIds.begin(), tokenIds.end());
    } else {
        const auto spanTokens = Continuation::maxSpanTokens(promptFrames, promptCount, speed);
        const double framesPerToken =
            static_cast<double>(promptFrames) / static_cast<double>(std::max<std::int64_t>(promptCount, 1));
        if (!(framesPerToken <= C::maxPromptFramesPerToken) || spanTokens < C::minimumSpanTokens)
            throw LuxTtsError::inputTooLong(
                "prompt yields " + number_text::fixed(framesPerToken, 1) +
                " mel frames per token (plausible ≤ " +
                std::to_string(static_cast<int>(C::maxPromptFramesPerToken)) + ") at speed " +
                number_text::shortest(speed) + ", leaving spans of " + std::to_string(spanTokens) +
                " tokens (minimum " + std::to_string(C::minimumSpanTokens) +
                "); trim prompt silence or check that the transcript matches the clip");
        spans = Continuation::chunks(tokenIds, spanTokens, boundaryTokenIds);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(textCount) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (≤ " + std::to_string(spanTokens) +
                     " tokens each)");
    }
    std::vector<std::int64_t> spanLengths;
    for (const auto& span : spans)
        spanLengths.push_back(static_cast<std::int64_t>(span.size()));
    const auto allowances = Continuation::spanPauseAllowances(spanLengths, extraPausePositions);
    if (spans.empty())
        return {};

    // Span loop: each span is voiced by the previous span's own audio.
    std::vector<float> voice = std::move(promptSamples);
    std::vector<std::int64_t> voiceIds(promptTokenIds.begin(), promptTokenIds.end());
    LuxTtsSynthesisResult total;
    const auto crossfade = static_cast<std::int64_t>(C::outputSampleRate * C::continuationCrossfadeSeconds);
    const auto spanCount = spans.size();
    if (spanCount > 1) {
        // Room for the longest possible output at once: growing step by step would copy it and, for a moment,
        // hold it three times. Untouched room costs address space only.
        total.samples.reserve(spanCount *
                              static_cast<std::size_t>((C::vocoderBuckets.back() - 1) * C::hop48k));
    }
    for (std::size_t k = 0; k < spanCount; ++k) {
        const auto& span = spans[k];
        const auto allowed =
            allowances[k] + Continuation::expectedPauseCount(span, pauseTokenIds, boundaryTokenIds);
        const std::string label = "span " + std::to_string(k + 1) + "/" + std::to_string(spanCount);
        const float spanSpeed = k == 0 ? speed : 1.0f;
        const std::uint64_t spanSeed = seed + static_cast<std::uint64_t>(k) * C::continuationSeedStride;
        const auto pass = [&](std::uint64_t passSeed) {
            checkStop(stop);
            SpanPass made;
            made.result = synthesizer->synthesize(voiceIds, span, voice, spanSpeed, passSeed, stop);
            made.speech = Continuation::speechRuns(made.result.samples, made.result.sampleRate);
            made.residualPauses = std::max<std::int64_t>(
                0, Continuation::innerPauseCount(made.speech, made.result.sampleRate) - allowed);
            return made;
        };
        SpanPass best = pass(spanSeed);
        std::int64_t redraws = 0;
        if (best.residualPauses >= 1 && maxRedraws >= 1) {
            for (int r = 1;; ++r) {
                logger_.info("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(allowed) +
                             " the text allows; re-drawing (attempt " + std::to_string(r) + ")");
                auto again = pass(spanSeed + static_cast<std::uint64_t>(r));
                if (again.residualPauses < best.residualPauses)
                    best = std::move(again);
                redraws = r;
                if (best.residualPauses == 0 || r == maxRedraws)
                    break;
            }
            if (best.residualPauses > 0)
                logger_.warning("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(redraws) +
                                " re-draws; keeping the cleanest pass");
        }
        total.redraws += redraws;
        total.residualPauses += best.residualPauses;
        total.generatedFrames += best.result.generatedFrames;
        if (k == 0)
            total.promptFrames = best.result.promptFrames;
        if (spanCount == 1) {
            best.result.redraws = total.redraws;
            best.result.residualPauses = total.residualPauses;
            return best.result;
        }

        // Trim the pass to its speech plus the crossfade, and append it.
        const auto& samples = best.result.samples;
        const auto count = static_cast<std::int64_t>(samples.size());
        std::int64_t start = 0;
        std::int64_t end = count;
        if (!best.speech.runs.empty()) {
            const auto window = best.speech.windowSize;
            if (k > 0)
                start = std::max<std::int64_t>(0, best.speech.runs.front().start * window - crossfade);
            if (k + 1 < spanCount &&
                !Continuation::endsWithPausePunctuation(span, pauseTokenIds, boundaryTokenIds))
                end = std::min(count, best.speech.runs.back().end * window + crossfade);
            end = std::max(end, start);
        }
        Continuation::appendWithCrossfade(std::span(samples).subspan(static_cast<std::size_t>(start),
                                                                     static_cast<std::size_t>(end - start)),
                                          total.samples, crossfade);

        if (k + 1 < spanCount) {
            try {
                voice = converter.resample(samples, C::outputSampleRate);
            } catch (const std::exception& error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            Continuation::fitPromptLength(voice, best.result.generatedFrames);
            voiceIds = span;
        }
    }
    total.featuresLength = total.promptFrames + total.generatedFrames;
    return total;
}

} // namespace corvenna
