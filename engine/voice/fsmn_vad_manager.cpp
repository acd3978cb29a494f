#include "engine/voice/fsmn_vad_manager.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_converter.h"
#include "engine/voice/finite_samples.h"
#include "engine/voice/fsmn_vad_decision.h"
#include "platform/task.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;

constexpr std::size_t kChunkSamples = 488320; // 3052 frames
constexpr std::size_t kFrameSamples = 160;
constexpr std::size_t kOverlapFrames = 2;
constexpr float kSampleScale = 32768.0f;
constexpr std::int64_t kFeatureSize = 400;
constexpr std::array<std::int64_t, 4> kBuckets{512, 1024, 2048, 3072};

std::string shapeText(const MultiArray& array) {
    return platform::neural::describeShape(array.shape());
}

} // namespace

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stop) {
    return std::make_unique<FsmnVadManager>(FsmnVadModels::downloadAndLoad(progressHandler, stop));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    requireFiniteSamples(audio);
    return decideFsmnVadSegments(silenceProbabilities(audio, stop));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioFile,
                                                   std::stop_token stop) {
    const auto samples = AudioConverter().resampleAudioFile(audioFile);
    return detect(samples, stop);
}

// One silence probability per 160-sample frame from the first sample: chunks of 488,320 samples, each after
// the first starting at the second-to-last frame collected so far, whose first two frames are dropped.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio,
                                                        std::stop_token stop) const {
    std::vector<float> frames;
    // One float per frame for the whole signal, allocated once: an hour is 1.4 MB.
    frames.reserve(audio.size() / kFrameSamples + 1);
    std::size_t start = 0;
    while (start < audio.size()) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::size_t end = std::min(start + kChunkSamples, audio.size());
        const auto chunk = chunkSilence(audio.subspan(start, end - start));
        const std::size_t drop = start == 0 ? 0 : kOverlapFrames;
        if (chunk.size() <= drop)
            break;
        frames.insert(frames.end(), chunk.begin() + static_cast<std::ptrdiff_t>(drop), chunk.end());
        if (end == audio.size())
            break;
        const std::size_t next =
            frames.size() >= kOverlapFrames ? (frames.size() - kOverlapFrames) * kFrameSamples : 0;
        if (next <= start) {
            // Fewer frames than a chunk needs to move on: stitching would analyse the same samples forever.
            throw ASRError::processingFailed(
                "FSMN-VAD preprocessor produced " + std::to_string(chunk.size()) + " frames for " +
                std::to_string(end - start) + " samples; one frame per 160 samples is needed");
        }
        start = next;
    }
    return frames;
}

// waveform [1, N] (samples × 32768) → features [1, T, 400] → feats [1, B, 400] (zero after T) → scores
// [1, ≥T, C]; the silence probability of frame i is scores[0, i, 0].
std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) const {
    auto waveform = MultiArray::make({1, static_cast<std::int64_t>(chunk.size())}, ElementType::Float32);
    float* samples = waveform->data<float>();
    for (std::size_t i = 0; i < chunk.size(); ++i)
        samples[i] = chunk[i] * kSampleScale;
    auto features = models_.preprocessor->prediction(DictionaryFeatureProvider({{"waveform", waveform}}))
                        .multiArray("features");
    waveform.reset();
    if (!features)
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    if (features->rank() < 2) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` has shape " +
                                         shapeText(*features) + "; frames must be its second dimension");
    }
    const std::int64_t frames = features->shape()[1];
    if (frames == 0)
        return {};
    if (frames > kBuckets.back()) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames; the scorer takes at most " +
                                         std::to_string(kBuckets.back()));
    }
    const std::int64_t values = frames * kFeatureSize;
    if (features->count() != values) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` has shape " +
                                         shapeText(*features) + "; each frame must hold 400 values");
    }
    const std::int64_t bucket =
        *std::find_if(kBuckets.begin(), kBuckets.end(), [&](auto size) { return size >= frames; });
    const auto feats = MultiArray::make({1, bucket, kFeatureSize}, ElementType::Float32);
    float* destination = feats->data<float>();
    if (features->type() == ElementType::Float32 && features->isContiguous()) {
        std::memcpy(destination, features->data<float>(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i)
            destination[i] = static_cast<float>(features->value(i));
    }
    // Only the scorer's input stays while the scorer runs: a chunk's arrays are megabytes each.
    features.reset();

    const auto scores =
        models_.scorer->prediction(DictionaryFeatureProvider({{"feats", feats}})).multiArray("scores");
    if (!scores)
        throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const auto& shape = scores->shape();
    if (scores->rank() < 3 || shape[0] < 1 || shape[1] < frames || shape[2] < 1) {
        throw ASRError::processingFailed("FSMN-VAD scorer `scores` has shape " + shapeText(*scores) +
                                         "; it must score each of the " + std::to_string(frames) + " frames");
    }
    std::vector<float> silence(static_cast<std::size_t>(frames));
    std::vector<std::int64_t> index(scores->rank(), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        index[1] = i;
        const std::int64_t offset = scores->offsetAt(index);
        silence[static_cast<std::size_t>(i)] = scores->type() == ElementType::Float32
                                                   ? scores->data<float>()[offset]
                                                   : static_cast<float>(scores->valueAt(index));
    }
    return silence;
}

} // namespace corvenna
