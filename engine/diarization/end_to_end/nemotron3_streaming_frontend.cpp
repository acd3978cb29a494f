#include "engine/diarization/end_to_end/nemotron3_streaming_frontend.h"

#include <algorithm>

namespace corvenna {
namespace {

constexpr std::int64_t kHop = 160;
constexpr std::int64_t kHalf = 256; // FFT size ÷ 2
constexpr std::int64_t kWindow = 400;
constexpr std::int64_t M = Nemotron3Config::melFeatures;

} // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)),
      mel_(16000, 128, 512, 160, 400, 0.0f, 1, 0x1p-24f, AudioMelSpectrogram::LogFloorMode::additive, false) {
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

void Nemotron3StreamingFrontend::computeNewFrames(bool final) {
    const std::int64_t N = samplesReceived_;
    std::int64_t e = 0;
    if (final)
        e = N >= 1 ? (N + 2 * kHalf - kWindow) / kHop + 1 : 0;
    else
        e = N >= kHalf ? (N - kHalf) / kHop + 1 : 0;
    if (melFramesComputed_ >= e)
        return;
    const std::int64_t f = melFramesComputed_;
    const std::int64_t q = f * kHop - kHalf;
    const std::int64_t h = (e - 1) * kHop + kHalf;
    std::vector<float> buffer(static_cast<std::size_t>(h - q), 0.0f);
    const auto sample = [&](std::int64_t m) { return audio_[static_cast<std::size_t>(m - audioStart_)]; };
    for (std::int64_t m = std::max<std::int64_t>(q, 0); m < std::min(h, N); ++m) {
        const float x = sample(m);
        buffer[static_cast<std::size_t>(m - q)] = m == 0 ? x : x - preemph_ * sample(m - 1);
    }
    const auto frames =
        mel_.computeFlatTransposed(buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, e - f);
    melCache_.insert(melCache_.end(), frames.mel.begin(), frames.mel.begin() + (e - f) * M);
    melFramesComputed_ = e;
    const std::int64_t release = std::min(N, std::max<std::int64_t>(e * kHop - kHalf - 1, 0));
    if (release > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + (release - audioStart_));
        audioStart_ = release;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeNewFrames(final);
    const std::int64_t S = Nemotron3Config::subsamplingFactor;
    const std::int64_t lcMel = config_.chunkLeftContext * S;
    const std::int64_t rcMel = config_.chunkRightContext * S;
    const std::int64_t coreMel = config_.chunkLen * S;
    const std::int64_t total = melFramesComputed_;
    const std::int64_t n = nextCoreMel_;
    if (final ? n >= total : total < n + coreMel + rcMel)
        return std::nullopt;
    const std::int64_t coreEnd = std::min(n + coreMel, total);
    Nemotron3Chunk chunk;
    chunk.rightOffset = std::min(total - coreEnd, rcMel);
    chunk.leftOffset = std::min(n, lcMel);
    const std::int64_t start = n - chunk.leftOffset;
    chunk.length = coreEnd + chunk.rightOffset - start;
    chunk.features.assign(static_cast<std::size_t>(config_.chunkMelFrames() * M), 0.0f);
    const auto first = melCache_.begin() + (start - melCacheStart_) * M;
    std::copy(first, first + std::min<std::int64_t>(chunk.length, config_.chunkMelFrames()) * M,
              chunk.features.begin());
    nextCoreMel_ = coreEnd;
    const std::int64_t keep = coreEnd - lcMel;
    if (keep > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (keep - melCacheStart_) * M);
        melCacheStart_ = keep;
    }
    return chunk;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : lcMel_(config.chunkLeftContext * Nemotron3Config::subsamplingFactor),
      rcMel_(config.chunkRightContext * Nemotron3Config::subsamplingFactor),
      coreMel_(config.chunkLen * Nemotron3Config::subsamplingFactor),
      melFeatures_(Nemotron3Config::melFeatures), capacityMel_(config.chunkMelFrames()),
      featSeq_(std::move(featSeq)), featLength_(featLength), featSeqLength_(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    if (startFeat_ >= featLength_ || coreMel_ < 1)
        return std::nullopt;
    const std::int64_t end = std::min(featLength_, startFeat_ + coreMel_);
    Nemotron3Chunk chunk;
    chunk.leftOffset = std::min(startFeat_, lcMel_);
    const std::int64_t start = startFeat_ - chunk.leftOffset;
    chunk.rightOffset = std::min(featLength_ - end, rcMel_);
    const std::int64_t windowEnd = end + chunk.rightOffset;
    chunk.features.assign(static_cast<std::size_t>(capacityMel_ * melFeatures_), 0.0f);
    const std::int64_t copied = std::min(windowEnd - start, capacityMel_);
    std::copy_n(featSeq_.begin() + start * melFeatures_, copied * melFeatures_, chunk.features.begin());
    chunk.length = std::max<std::int64_t>(0, std::min(windowEnd - start, featSeqLength_ - start));
    startFeat_ = end;
    return chunk;
}

} // namespace corvenna
