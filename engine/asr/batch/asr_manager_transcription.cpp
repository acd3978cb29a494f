#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/unicode.h"

#include <cmath>
#include <functional>

namespace corvenna {
namespace {

constexpr std::int64_t kModelWindow = ASRConstants::maxModelSamples;
constexpr std::int64_t kFrame = ASRConstants::samplesPerEncoderFrame;

// Samples borrowed from the caller for the length of one synchronous transcription.
class BorrowedSampleSource final : public AudioSampleSource {
public:
    explicit BorrowedSampleSource(std::span<const float> samples) : samples_(samples) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }

private:
    void copyRange(float* destination, std::int64_t offset, std::int64_t count) const override {
        std::copy_n(samples_.begin() + offset, count, destination);
    }

    std::span<const float> samples_;
};

void requireFiniteSamples(std::span<const float> samples, std::int64_t offset = 0) {
    if (const auto index = vector_ops::firstNonFinite(samples)) {
        throw ASRError::processingFailed("Audio sample " +
                                         std::to_string(offset + static_cast<std::int64_t>(*index)) +
                                         " is not a finite number (NaN or infinity)");
    }
}

void requireFiniteSamples(const AudioSampleSource& source) {
    constexpr std::int64_t block = 16000;
    std::vector<float> samples(static_cast<std::size_t>(block));
    for (std::int64_t offset = 0; offset < source.sampleCount(); offset += block) {
        const auto count = source.copySamples(samples, offset, block);
        requireFiniteSamples(std::span<const float>(samples).first(static_cast<std::size_t>(count)), offset);
    }
}

// Runs the work inside a progress session when it publishes one: the session is opened first, finished after
// success and failed with the work's error.
ASRResult inProgressSession(ProgressEmitter& emitter, bool publishes,
                            const std::function<ASRResult()>& work) {
    if (!publishes)
        return work();
    emitter.ensureSession();
    try {
        auto result = work();
        emitter.finishSession();
        return result;
    } catch (...) {
        emitter.failSession(std::current_exception());
        throw;
    }
}

} // namespace

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable())
        throw ASRError::notInitialized();
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate()))
        throw ASRError::invalidAudioData();
    requireFiniteSamples(samples);
    const auto start = ChunkProcessor::Clock::now();
    if (n > kModelWindow) {
        const auto processor = ChunkProcessor::standard(std::make_shared<BorrowedSampleSource>(samples));
        return processor.process(
            *this, start, [this](double fraction) { reportProgress(fraction); }, language, std::move(stop));
    }

    std::vector<float> padded(samples.begin(), samples.end());
    std::int64_t realLength = n;
    const std::int64_t aligned = (n + kFrame - 1) / kFrame * kFrame;
    if (aligned > n && aligned <= kModelWindow)
        realLength = aligned;
    padded.resize(static_cast<std::size_t>(kModelWindow), 0.0f);
    InferenceRequest request;
    request.originalLength = realLength;
    request.isLastChunk = true;
    request.language = language;
    const auto decoded = executeMLInferenceWithTimings(padded, decoderState, request, std::move(stop));
    const auto& hypothesis = decoded.hypothesis;

    ASRResult result;
    result.processingTime = std::chrono::duration<double>(ChunkProcessor::Clock::now() - start).count();
    result.text = convertTokensToText(hypothesis.ySequence);
    result.duration = static_cast<double>(n) / static_cast<double>(config_.sampleRate());
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps,
                                             hypothesis.tokenConfidences, hypothesis.tokenDurations);
    result.confidence =
        calculateConfidence(static_cast<std::int64_t>(hypothesis.ySequence.size()),
                            platform::unicode::trimmed(result.text).empty(), hypothesis.tokenConfidences);
    return result;
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    return inProgressSession(progressEmitter_, static_cast<std::int64_t>(samples.size()) > kModelWindow, [&] {
        return transcribeWithState(samples, decoderState, language, std::move(stop));
    });
}

ASRResult AsrManager::transcribe(const PcmBufferView& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    if (config_.streamingEnabled()) {
        const platform::audio::AudioFileReader reader(file);
        const auto frames = reader.frameCount();
        // A file that does not state its length streams, so that no length can surprise the memory.
        const bool longFile =
            !frames ||
            std::ceil(static_cast<double>(config_.sampleRate()) / reader.fileInfo().sampleRate *
                      static_cast<double>(*frames)) > static_cast<double>(config_.streamingThreshold());
        if (longFile)
            return transcribeDiskBacked(file, decoderState, language, std::move(stop));
    }
    const auto samples = audioConverter_.resampleAudioFile(file);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file,
                                           TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable())
        throw ASRError::notInitialized();
    const auto start = ChunkProcessor::Clock::now();
    auto made = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate());
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(made.source));
    struct Cleanup {
        const DiskBackedAudioSampleSource& source;
        ~Cleanup() { source.cleanup(); }
    } cleanup{*source};

    const std::int64_t n = source->sampleCount();
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate()))
        throw ASRError::invalidAudioData();
    requireFiniteSamples(*source);
    return inProgressSession(progressEmitter_, n > kModelWindow, [&] {
        return ChunkProcessor::standard(source).process(
            *this, start, [this](double fraction) { reportProgress(fraction); }, language, std::move(stop));
    });
}

} // namespace corvenna
