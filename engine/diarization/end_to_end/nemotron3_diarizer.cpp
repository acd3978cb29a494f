#include "engine/diarization/end_to_end/nemotron3_diarizer.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/foundation/audio_mel_spectrogram.h"

#include <algorithm>
#include <chrono>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t N = Nemotron3Config::numSpeakers;
constexpr std::int64_t Sub = Nemotron3Config::subsamplingFactor;
constexpr std::int64_t U = Nemotron3Config::upsampleFactor;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const Nemotron3Config& validated(const Nemotron3Config& config) {
    config.validate();
    return config;
}

} // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(validated(config)), models_(std::move(models)), updater_(config_, models_.silenceEmbedding()),
      state_(config_), logger_("Nemotron3Diarizer"), frontend_(config_) {}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_)
        throw Nemotron3Error::invalidState("audio appended after finishStream(); call reset() first");
    if (const auto at = firstNonFiniteSample(samples))
        throw Nemotron3Error::invalidState("sample " + std::to_string(*at) + " is not a finite number");
    frontend_.append(samples);
}

Nemotron3Diarizer::Timed Nemotron3Diarizer::runAndUpdate(const Nemotron3Chunk& chunk) {
    Timed timed;
    auto start = Clock::now();
    timed.output = config_.splitGraph ? models_.runSplit(chunk.features, chunk.length, state_, config_)
                                      : models_.run(chunk.features, chunk.length, state_, config_);
    timed.inferenceSeconds = since(start);
    const std::int64_t lc = (chunk.leftOffset + Sub / 2) / Sub;
    const std::int64_t rc = (chunk.rightOffset + Sub - 1) / Sub;
    start = Clock::now();
    timed.result = updater_.update(state_, timed.output.chunkEmbeddings, timed.output.chunkLength,
                                   timed.output.predictions, timed.output.highResPredictions, lc, rc);
    timed.updateSeconds = since(start);
    return timed;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures,
                                             std::int64_t chunkMelLength, std::int64_t leftOffsetMel,
                                             std::int64_t rightOffsetMel) {
    Nemotron3Chunk chunk{std::vector<float>(chunkFeatures.begin(), chunkFeatures.end()), chunkMelLength,
                         leftOffsetMel, rightOffsetMel};
    return runAndUpdate(chunk).result;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::chunkLoop(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        auto result = runAndUpdate(*chunk).result;
        if (final) {
            const std::int64_t available =
                std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0);
            if (available < result.frameCount) {
                result.frameCount = available;
                result.probabilities.resize(static_cast<std::size_t>(available * N));
            }
        }
        streamedFrameCount_ += result.frameCount;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    return chunkLoop(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_)
        return {};
    streamFinished_ = true;
    return chunkLoop(true);
}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3Diarizer::Probabilities
Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                   const std::optional<std::vector<bool>>& speechMask) {
    if (const auto at = firstNonFiniteSample(samples))
        throw Nemotron3Error::invalidState("sample " + std::to_string(*at) + " is not a finite number");
    reset();
    const auto totalStart = Clock::now();
    PipelineProfile profile;
    auto start = Clock::now();
    AudioMelSpectrogram extractor(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    auto mel = extractor.computeFlatTransposed(samples, 0.0f);
    profile.melSeconds = since(start);
    const std::int64_t melLength = mel.melLength;
    const std::int64_t numFrames = mel.numFrames;
    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), melLength, numFrames);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(N * melLength));
    const std::int64_t T = config_.chunkEncFrames();
    std::int64_t p = 0;
    while (true) {
        start = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += since(start);
        if (!chunk)
            break;
        const std::int64_t e = std::min(melLength, p + config_.chunkLen * Sub);
        bool speech = true;
        if (speechMask) {
            speech = false;
            for (std::int64_t i = p;
                 i < std::min<std::int64_t>(e, static_cast<std::int64_t>(speechMask->size())); ++i)
                speech = speech || (*speechMask)[static_cast<std::size_t>(i)];
        }
        if (!speech) {
            const std::int64_t lc = (chunk->leftOffset + Sub / 2) / Sub;
            const std::int64_t rc = (chunk->rightOffset + Sub - 1) / Sub;
            const std::int64_t encoded = std::max<std::int64_t>((chunk->length + Sub - 1) / Sub - lc, 0);
            const std::int64_t frames = U * std::min(T - lc - rc, encoded);
            values.insert(values.end(), static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * N),
                          0.0f);
            profile.skippedChunks += 1;
        } else {
            const auto timed = runAndUpdate(*chunk);
            profile.inferenceSeconds += timed.inferenceSeconds;
            profile.inputPrepSeconds += timed.output.inputPrepSeconds;
            profile.predictSeconds += timed.output.predictSeconds;
            profile.readbackSeconds += timed.output.readbackSeconds;
            profile.stateUpdateSeconds += timed.updateSeconds;
            start = Clock::now();
            values.insert(values.end(), timed.result.probabilities.begin(), timed.result.probabilities.end());
            profile.outputAppendSeconds += since(start);
            profile.chunkCount += 1;
        }
        p = e;
    }
    Probabilities result;
    result.frameCount = std::min(static_cast<std::int64_t>(values.size()) / N, numFrames);
    values.resize(static_cast<std::size_t>(result.frameCount * N));
    result.probabilities = std::move(values);
    profile.totalSeconds = since(totalStart);
    lastProfile_ = profile;
    return result;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> segments;
    if (frameCount <= 0 || numSpeakers <= 0)
        return segments;
    frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        bool active = false;
        std::int64_t start = 0;
        for (std::int64_t i = 0; i <= frameCount; ++i) {
            const bool now =
                i < frameCount && probabilities[static_cast<std::size_t>(i * numSpeakers + s)] > threshold;
            if (now && !active) {
                start = i;
            } else if (!now && active) {
                const float duration = static_cast<float>(i - start) * frameSeconds;
                if (duration >= minDurationSeconds)
                    segments.push_back(
                        {s, static_cast<float>(start) * frameSeconds, static_cast<float>(i) * frameSeconds});
            }
            active = now;
        }
    }
    std::stable_sort(
        segments.begin(), segments.end(),
        [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return segments;
}

} // namespace corvenna
