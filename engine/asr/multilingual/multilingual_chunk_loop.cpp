#include "engine/asr/multilingual/multilingual_chunk_loop.h"

#include "engine/asr/multilingual/multilingual_chunk_tensors.h"
#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/scalar_array.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int64_t samplesPerEncoderFrame = 1280;
constexpr double secondsPerEncoderFrame = 0.08;

bool positiveShape(const platform::neural::Shape& shape) {
    return !shape.empty() && std::all_of(shape.begin(), shape.end(), [](auto size) { return size > 0; });
}

std::uint64_t nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

std::optional<std::string_view> environment(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string_view(value);
    return std::nullopt;
}

} // namespace

void MultilingualChunkLoopConfig::validate() const {
    const auto require = [](bool ok, const char* message) {
        if (!ok)
            throw ASRError::processingFailed(message);
    };
    require(chunkMelFrames > 0, "chunkMelFrames must be above 0");
    require(melFeatures > 0, "melFeatures must be above 0");
    require(preEncodeCache >= 0, "preEncodeCache must not be negative");
    require(totalMelFrames > 0 && totalMelFrames >= preEncodeCache,
            "totalMelFrames must be above 0 and at least preEncodeCache");
    require(blankIdx >= 0, "blankIdx must not be negative");
    require(positiveShape(cacheChannelShape), "cacheChannelShape needs positive dimensions");
    require(positiveShape(cacheTimeShape), "cacheTimeShape needs positive dimensions");
    require(decoderLayers > 0 && decoderHidden > 0, "decoderLayers and decoderHidden must be above 0");
}

bool MultilingualChunkLoopSettings::parseSpeculative(std::optional<std::string_view> value) {
    if (!value)
        return true;
    std::string lower(*value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower != "0" && lower != "false" && lower != "no";
}

MultilingualChunkLoopSettings MultilingualChunkLoopSettings::fromEnvironment() {
    return {MultilingualChunkTensors::vadRmsThreshold(),
            MultilingualChunkTensors::vadHangoverChunks(),
            parseSpeculative(environment("CORVENNA_ENABLE_SMART_SPECULATIVE")),
            !environment("CORVENNA_DISABLE_TRIPLE_STAGE").has_value(),
            BlankSpanTracker::parseRescueRmsThreshold(environment("CORVENNA_RESCUE_RMS_THRESHOLD")),
            BlankSpanTracker::parseBlankRescueEnabled(environment("CORVENNA_DISABLE_BLANK_RESCUE")),
            environment("CORVENNA_DISABLE_TOKEN_PREALLOC").has_value()};
}

MultilingualChunkLoop::MultilingualChunkLoop(MultilingualChunkLoopConfig config, Models models,
                                             TextDecoder decodeText, MultilingualChunkLoopSettings settings,
                                             LanguageOfTag languageOfTag, PieceOf pieceOf)
    : config_(std::move(config)), models_(std::move(models)), decodeText_(std::move(decodeText)),
      settings_(settings), melExtractor_{NemotronMelExtractor::makeSpectrogram(
                                             static_cast<int>(config_.melFeatures)),
                                         static_cast<int>(config_.melFeatures), 160},
      prefetchMelExtractor_{NemotronMelExtractor::makeSpectrogram(static_cast<int>(config_.melFeatures)),
                            static_cast<int>(config_.melFeatures), 160},
      languageOfTag_(std::move(languageOfTag)), pieceOf_(std::move(pieceOf)) {
    config_.validate();
    spans_ = BlankSpanTracker(settings_.rescueRmsThreshold);
    if (!models_.encoder)
        throw ASRError::notInitialized();
    statefulEncoder_ = !models_.encoder->description().states.empty();
    encoderOptions_ = MultilingualModelBundles::makePredictionOptions(models_.encoder.get())
                          .value_or(platform::neural::PredictionOptions{});
    stepOptions_ = MultilingualStepPredictionOptions::of(models_.decoders);
    resetStates();
}

void MultilingualChunkLoop::setPromptId(std::int32_t promptId) {
    const std::lock_guard lock(mutex_);
    currentPromptId_ = promptId;
}

std::int32_t MultilingualChunkLoop::promptId() const {
    const std::lock_guard lock(mutex_);
    return currentPromptId_;
}

MultilingualDecoderState MultilingualChunkLoop::decoderState() const {
    const std::lock_guard lock(mutex_);
    return decoderState_;
}

void MultilingualChunkLoop::setDecoderState(MultilingualDecoderState state) {
    const std::lock_guard lock(mutex_);
    const platform::neural::Shape expected{config_.decoderLayers, 1, config_.decoderHidden};
    for (const auto* array : {state.h.get(), state.c.get()}) {
        if (!array || array->shape() != expected || array->type() != ElementType::Float32) {
            throw ASRError::processingFailed("The decoder state must be Float32 " +
                                             platform::neural::describeShape(expected));
        }
    }
    decoderState_ = std::move(state);
}

void MultilingualChunkLoop::setDecoderModels(MultilingualDecoderModels decoders) {
    const std::lock_guard lock(mutex_);
    models_.decoders = std::move(decoders);
    stepOptions_ = MultilingualStepPredictionOptions::of(models_.decoders);
}

bool MultilingualChunkLoop::statefulEncoder() const {
    return statefulEncoder_;
}

MultilingualChunkLoop::Caches MultilingualChunkLoop::streamCaches() const {
    const std::lock_guard lock(mutex_);
    return {caches_.cacheChannel, caches_.cacheTime, caches_.cacheLen};
}

void MultilingualChunkLoop::setVocabularyBias(std::shared_ptr<NemotronVocabularyBias> bias) {
    const std::lock_guard lock(mutex_);
    bias_ = std::move(bias);
}

void MultilingualChunkLoop::resetBiasMatch() {
    const std::lock_guard lock(mutex_);
    if (bias_)
        bias_->resetMatchState();
}

std::optional<std::string> MultilingualChunkLoop::firstDetectedLanguage() const {
    const std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

void MultilingualChunkLoop::noteDetectedLanguage(const std::optional<std::string>& language) {
    const std::lock_guard lock(mutex_);
    if (!firstDetectedLanguage_)
        firstDetectedLanguage_ = language;
}

MultilingualChunkLoop::Transcript MultilingualChunkLoop::takeTranscript() {
    const std::lock_guard lock(mutex_);
    Transcript transcript{std::move(accumulatedTokenIds_), std::move(accumulatedTokenTimings_)};
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return transcript;
}

void MultilingualChunkLoop::setPartialCallback(std::function<void(const std::string&)> callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void MultilingualChunkLoop::resetModelStates() {
    caches_ = {MultiArray::make(config_.cacheChannelShape, ElementType::Float32),
               MultiArray::make(config_.cacheTimeShape, ElementType::Float32), int32Scalar(1), nullptr};
    if (statefulEncoder_)
        encoderState_ = models_.encoder->makeState();
    prefetched_.reset();
    const platform::neural::Shape state{config_.decoderLayers, 1, config_.decoderHidden};
    decoderState_ = {config_.blankIdx, MultiArray::make(state, ElementType::Float32),
                     MultiArray::make(state, ElementType::Float32)};
}

void MultilingualChunkLoop::resetStates() {
    const std::lock_guard lock(mutex_);
    resetModelStates();
    spans_.reset();
    rescueFrameCursor_ = 0;
    inBlankRescue_ = false;
    vadConsecutiveLowChunks_ = 0;
    counters_.processedChunks = 0;
    counters_.absoluteFrameBase = 0;
    counters_.detectedBlankSpanCount = 0;
    counters_.blankRescueCount = 0;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    firstDetectedLanguage_.reset();
    if (bias_)
        bias_->resetMatchState();
}

bool MultilingualChunkLoop::quiet(std::span<const float> samples) const {
    if (samples.empty())
        return true;
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    // A root mean square that is not a number counts as loud.
    return std::sqrt(sum / static_cast<double>(samples.size())) < settings_.vadRmsThreshold;
}

FeatureMap MultilingualChunkLoop::encoderInputs(const MultiArrayPtr& mel, const Captured& captured,
                                                bool explicitCaches) const {
    FeatureMap inputs{{"mel", MultilingualChunkTensors::prependMelCache(
                                  captured.melCache.get(), *mel, config_.totalMelFrames, config_.melFeatures,
                                  config_.preEncodeCache)},
                      {"mel_length", int32Scalar(config_.totalMelFrames)},
                      {"cache_len", captured.cacheLen},
                      {"prompt_id", int32Scalar(currentPromptId_)}};
    if (explicitCaches) {
        inputs.emplace("cache_channel", captured.cacheChannel);
        inputs.emplace("cache_time", captured.cacheTime);
    }
    return inputs;
}

MultilingualChunkLoop::Encoded MultilingualChunkLoop::encodeInLine(std::span<const float> samples) {
    const auto prepStart = std::chrono::steady_clock::now();
    const auto mel = melExtractor_.melSpectrogram(samples);
    counters_.prepNanos += nanosSince(prepStart);
    const auto encStart = std::chrono::steady_clock::now();
    const bool stateful = statefulEncoder_ && encoderState_;
    // The rescue's second decoding makes arrays of its own: the saved caches may be the reused output arrays.
    static const platform::neural::PredictionOptions fresh;
    const auto& options = inBlankRescue_ ? fresh : encoderOptions_;
    const DictionaryFeatureProvider inputs(encoderInputs(mel, caches_, !stateful));
    const auto result = stateful ? models_.encoder->prediction(inputs, *encoderState_, options)
                                 : models_.encoder->prediction(inputs, options);
    ++counters_.encoderCalls;
    // Cache outputs replace the caches even when the encoded output is missing.
    if (!stateful) {
        if (auto out = result.multiArray("cache_channel_out"))
            caches_.cacheChannel = out;
        if (auto out = result.multiArray("cache_time_out"))
            caches_.cacheTime = out;
    }
    if (auto out = result.multiArray("cache_len_out"))
        caches_.cacheLen = out;
    auto encoded = result.multiArray("encoded");
    if (!encoded)
        throw ASRError::processingFailed("Encoder failed to produce output");
    auto encoderProj = result.multiArray("encoder_proj");
    counters_.encNanos += nanosSince(encStart);
    caches_.melCache =
        MultilingualChunkTensors::extractMelCache(*mel, config_.melFeatures, config_.preEncodeCache);
    return {encoded, encoderProj, nullptr, nullptr, nullptr, nullptr};
}

std::optional<MultilingualChunkLoop::Encoded>
MultilingualChunkLoop::encodeNext(std::span<const float> next, const Captured& captured) const {
    // A quiet next chunk is never encoded ahead; its own call decides whether the gate skips it.
    if (settings_.vadRmsThreshold > 0 && quiet(next))
        return std::nullopt;
    const auto mel = prefetchMelExtractor_.melSpectrogram(next);
    const auto result =
        models_.encoder->prediction(DictionaryFeatureProvider(encoderInputs(mel, captured, true)));
    Encoded ahead{result.multiArray("encoded"),           result.multiArray("encoder_proj"),
                  result.multiArray("cache_channel_out"), result.multiArray("cache_time_out"),
                  result.multiArray("cache_len_out"),     nullptr};
    if (!ahead.encoded || !ahead.cacheChannel || !ahead.cacheTime || !ahead.cacheLen)
        return std::nullopt;
    ahead.melCache =
        MultilingualChunkTensors::extractMelCache(*mel, config_.melFeatures, config_.preEncodeCache);
    return ahead;
}

void MultilingualChunkLoop::recordEmission(std::int64_t token, std::int64_t frameInChunk) {
    accumulatedTokenIds_.push_back(token);
    if (bias_)
        bias_->observe(token);
    if (config_.langTagTokenIds.contains(token)) { // a language tag has no time of its own
        if (!firstDetectedLanguage_ && languageOfTag_)
            firstDetectedLanguage_ = languageOfTag_(token);
        return;
    }
    const std::int64_t single[] = {token};
    const double start =
        static_cast<double>(counters_.absoluteFrameBase + frameInChunk) * secondsPerEncoderFrame;
    auto text = pieceOf_ ? pieceOf_(token) : decodeText_ ? decodeText_(single) : std::string();
    accumulatedTokenTimings_.push_back({std::move(text), token, start, start + secondsPerEncoderFrame, 1.0f});
}

void MultilingualChunkLoop::processChunk(std::span<const float> samples,
                                         std::optional<std::span<const float>> next, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto outcome = runChunk(samples, next, stop);
    auto callback = partialCallback_;
    lock.unlock();
    if (outcome.partialText && callback)
        callback(*outcome.partialText);
    if (outcome.nextEncodeError)
        std::rethrow_exception(outcome.nextEncodeError);
}

MultilingualChunkLoop::ChunkOutcome
MultilingualChunkLoop::runChunk(std::span<const float> samples, std::optional<std::span<const float>> next,
                                std::stop_token stop) {
    ++counters_.chunkCount;
    if (settings_.vadRmsThreshold > 0) {
        if (!quiet(samples)) {
            vadConsecutiveLowChunks_ = 0;
        } else if (++vadConsecutiveLowChunks_ >= settings_.vadHangoverChunks) {
            ++counters_.vadSkipCount;
            counters_.absoluteFrameBase += static_cast<std::int64_t>(samples.size()) / samplesPerEncoderFrame;
            return {};
        }
    }

    Encoded current;
    if (prefetched_) {
        // The caches already describe the state after this chunk.
        const auto prepStart = std::chrono::steady_clock::now();
        current = std::move(*prefetched_);
        prefetched_.reset();
        counters_.prepNanos += nanosSince(prepStart);
    } else {
        current = encodeInLine(samples);
    }

    std::optional<Encoded> ahead;
    std::exception_ptr aheadError;
    MultilingualGreedyDecoder::ChunkResult decoded;
    {
        // Destroyed before `ahead` and `aheadError`: a failure below joins the thread before it leaves.
        std::jthread nextEncode;
        if (next && settings_.nextChunkEncode && !statefulEncoder_) {
            nextEncode = std::jthread([this, &ahead, &aheadError, nextSamples = *next, captured = caches_] {
                try {
                    ahead = encodeNext(nextSamples, captured);
                } catch (...) {
                    aheadError = std::current_exception();
                }
            });
        }
        const auto decStart = std::chrono::steady_clock::now();
        const auto onEmit = [this](std::int64_t token, std::int64_t frame) { recordEmission(token, frame); };
        const auto& decoders = models_.decoders;
        const MultilingualGreedyDecoder::Options options{bias_.get(), settings_.freshTokenArrays,
                                                         &stepOptions_};
        if (settings_.speculative && decoders.jointNoEncProjBatched && decoders.decoder &&
            current.encoderProj) {
            decoded = MultilingualGreedyDecoder::decodeSpeculative(decoders, *current.encoded,
                                                                   *current.encoderProj, decoderState_,
                                                                   config_.blankIdx, onEmit, stop, options);
        } else {
            decoded =
                MultilingualGreedyDecoder::decode(decoders, *current.encoded, current.encoderProj.get(),
                                                  decoderState_, config_.blankIdx, onEmit, stop, options);
        }
        counters_.decNanos += nanosSince(decStart);
        if (nextEncode.joinable())
            nextEncode.join();
    }

    decoderState_ = decoded.state;
    counters_.speculative.windowsTotal += decoded.speculative.windowsTotal;
    counters_.speculative.windowsAllBlank += decoded.speculative.windowsAllBlank;
    counters_.speculative.windowsHitNonBlank += decoded.speculative.windowsHitNonBlank;
    ChunkOutcome outcome{std::nullopt, aheadError};
    if (!decoded.newTokens.empty() && partialCallback_ && decodeText_)
        outcome.partialText = decodeText_(accumulatedTokenIds_);
    if (!aheadError) {
        if (ahead) {
            caches_ = {ahead->cacheChannel, ahead->cacheTime, ahead->cacheLen, ahead->melCache};
            prefetched_ = std::move(ahead);
            ++counters_.encoderCalls;
            ++counters_.prefetchedChunks;
        }
        counters_.absoluteFrameBase += current.encoded->shape()[2];
        ++counters_.processedChunks;
    }
    return outcome;
}

bool MultilingualChunkLoop::rescueOn() const {
    return settings_.blankRescueEnabled && settings_.rescueRmsThreshold > 0 && !inBlankRescue_;
}

void MultilingualChunkLoop::feedChunk(std::span<const float> samples,
                                      std::optional<std::span<const float>> next, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto chunkStartFrame = rescueFrameCursor_;
    auto outcome = runChunk(samples, next, stop);
    std::vector<std::string> partials;
    if (outcome.partialText)
        partials.push_back(std::move(*outcome.partialText));
    std::exception_ptr rescueError;
    if (!outcome.nextEncodeError && rescueOn()) {
        rescueFrameCursor_ += static_cast<std::int64_t>(samples.size()) / samplesPerEncoderFrame;
        try {
            for (const auto& span : spans_.update(samples, chunkStartFrame)) {
                if (auto text = rescueIfBlank(span, stop))
                    partials.push_back(std::move(*text));
            }
        } catch (...) {
            rescueError = std::current_exception();
        }
    }
    auto callback = partialCallback_;
    lock.unlock();
    if (callback) {
        for (const auto& text : partials)
            callback(text);
    }
    if (outcome.nextEncodeError)
        std::rethrow_exception(outcome.nextEncodeError);
    if (rescueError)
        std::rethrow_exception(rescueError);
}

void MultilingualChunkLoop::finishSpans(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!rescueOn())
        return;
    const auto span = spans_.closeOpenSpan();
    const auto text = span ? rescueIfBlank(*span, stop) : std::nullopt;
    auto callback = partialCallback_;
    lock.unlock();
    if (text && callback)
        callback(*text);
}

std::optional<std::string> MultilingualChunkLoop::rescueIfBlank(const BlankSpanTracker::Span& span,
                                                                std::stop_token stop) {
    const double from = static_cast<double>(span.startFrame - 1) * secondsPerEncoderFrame;
    const double to = static_cast<double>(span.lastSpeechFrame + 5) * secondsPerEncoderFrame;
    for (const auto& timing : accumulatedTokenTimings_) {
        if (timing.startTime >= from && timing.startTime <= to &&
            BlankSpanTracker::containsLexicalContent(timing.token))
            return std::nullopt;
    }
    ++counters_.detectedBlankSpanCount;
    return rescueDecode(span.audio, span.startFrame - span.preRollFrames, span.lastSpeechFrame + 1, stop);
}

std::optional<std::string> MultilingualChunkLoop::rescueDecode(const std::vector<float>& span,
                                                               std::int64_t spanStartFrame,
                                                               std::int64_t spanEndFrame,
                                                               std::stop_token stop) {
    const auto piece = static_cast<std::size_t>(config_.chunkMelFrames * 160);
    // Everything a second decoding changes, put back however it ends.
    struct Saved {
        Captured caches;
        std::shared_ptr<platform::neural::State> encoderState;
        std::optional<Encoded> prefetched;
        MultilingualDecoderState decoderState;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        std::function<void(const std::string&)> partialCallback;
    };
    Saved saved{caches_,
                encoderState_,
                prefetched_,
                decoderState_,
                counters_.absoluteFrameBase,
                counters_.chunkCount,
                counters_.processedChunks,
                vadConsecutiveLowChunks_,
                partialCallback_};
    const auto restore = [&] {
        caches_ = saved.caches;
        encoderState_ = saved.encoderState;
        prefetched_ = saved.prefetched;
        decoderState_ = saved.decoderState;
        counters_.absoluteFrameBase = saved.absoluteFrameBase;
        counters_.chunkCount = saved.chunkCount;
        counters_.processedChunks = saved.processedChunks;
        vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
        partialCallback_ = saved.partialCallback;
        inBlankRescue_ = false;
    };
    partialCallback_ = nullptr;
    inBlankRescue_ = true;

    std::vector<float> padded(span);
    padded.resize((padded.size() + piece - 1) / piece * piece + piece, 0.0f);
    const auto idsBefore = accumulatedTokenIds_.size();
    const auto timingsBefore = accumulatedTokenTimings_.size();
    try {
        resetModelStates();
        counters_.absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);
        for (std::size_t at = 0; at < padded.size(); at += piece)
            runChunk(std::span<const float>(padded).subspan(at, piece), std::nullopt, stop);
    } catch (...) {
        restore();
        throw;
    }

    std::vector<std::int64_t> rescuedIds;
    for (auto i = idsBefore; i < accumulatedTokenIds_.size(); ++i) {
        if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[i]))
            rescuedIds.push_back(accumulatedTokenIds_[i]);
    }
    const double end = static_cast<double>(spanEndFrame) * secondsPerEncoderFrame;
    std::vector<TokenTiming> rescuedTimings(accumulatedTokenTimings_.begin() +
                                                static_cast<std::ptrdiff_t>(timingsBefore),
                                            accumulatedTokenTimings_.end());
    for (auto& timing : rescuedTimings) {
        if (timing.startTime > end) {
            timing.startTime = end;
            timing.endTime = end + secondsPerEncoderFrame;
        }
    }
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    restore();

    const auto spanText = number_text::fixed(static_cast<double>(span.size()) / 16000.0, 2) +
                          "s span at frame " + std::to_string(spanStartFrame);
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        const std::int64_t single[] = {id};
        return decodeText_ && BlankSpanTracker::containsLexicalContent(decodeText_(single));
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + spanText);
        return std::nullopt;
    }
    const double anchor =
        rescuedTimings.empty()
            ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * secondsPerEncoderFrame
            : rescuedTimings.front().startTime;
    const auto timingAt = static_cast<std::size_t>(
        std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                     [&](const TokenTiming& timing) { return timing.startTime > anchor; }) -
        accumulatedTokenTimings_.begin());
    // The (timingAt + 1)-th id that is not a language tag; tags just before it stay in front.
    std::size_t idAt = accumulatedTokenIds_.size();
    std::size_t lexicalSeen = 0;
    for (std::size_t i = 0; i < accumulatedTokenIds_.size(); ++i) {
        if (config_.langTagTokenIds.contains(accumulatedTokenIds_[i]))
            continue;
        if (lexicalSeen++ == timingAt) {
            idAt = i;
            break;
        }
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idAt),
                                rescuedIds.begin(), rescuedIds.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingAt),
                                    rescuedTimings.begin(), rescuedTimings.end());
    ++counters_.blankRescueCount;
    logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " +
                 spanText);
    if (partialCallback_ && decodeText_)
        return decodeText_(accumulatedTokenIds_);
    return std::nullopt;
}

MultilingualChunkLoop::Counters MultilingualChunkLoop::counters() const {
    const std::lock_guard lock(mutex_);
    return counters_;
}

std::vector<std::int64_t> MultilingualChunkLoop::accumulatedTokenIds() const {
    const std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}

std::vector<TokenTiming> MultilingualChunkLoop::accumulatedTokenTimings() const {
    const std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

} // namespace corvenna
