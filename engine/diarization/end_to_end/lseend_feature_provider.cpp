#include "engine/diarization/end_to_end/lseend_feature_provider.h"

#include "engine/diarization/end_to_end/lseend_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvenna {
namespace {

constexpr float kLogFloor = 1e-10f;

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1,
                               m.nMels);
}

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.hopLength * m.subsampling * m.chunkSize, m.nFFT() / 2,
                               m.nFFT() / 2 - m.hopLength, 1);
}

} // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> restoringFrom)
    : chunkFrames_(m.chunkSize), nMels_(m.nMels),
      flushSampleCount_(m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2),
      log10Scale_(1.0f / static_cast<float>(std::log(10.0f))),
      melSpectrogram_(static_cast<int>(m.sampleRate), static_cast<int>(m.nMels), static_cast<int>(m.nFFT()),
                      static_cast<int>(m.hopLength), static_cast<int>(m.winLength), 0.0f, 1, kLogFloor,
                      AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(m.sampleRate), false),
      input_(m, restoringFrom ? std::optional<LSEENDState>(std::move(restoringFrom->state)) : std::nullopt),
      melQueue_(restoringFrom ? std::move(restoringFrom->melQueue) : melQueueFor(m)),
      audioQueue_(restoringFrom ? std::move(restoringFrom->audioQueue) : audioQueueFor(m)),
      cmnMean_(restoringFrom ? std::move(restoringFrom->cmnMean)
                             : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0) {
    decoderMask_.assign(static_cast<std::size_t>(m.chunkSize + m.convDelay), 1.0f);
    std::fill_n(decoderMask_.begin(), m.convDelay, 0.0f);
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    if (sampleRate)
        audioQueue_.append(converter_.resample(samples, *sampleRate));
    else
        audioQueue_.append(samples);
    if (eagerPreprocessing)
        melStep();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    const auto samples = converter_.resampleAudioFile(file);
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    melStep();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::melStep() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio)
        return;
    auto mel =
        melSpectrogram_.computeFlatTransposed(*audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const auto frames = mel.melLength;
    const auto bands = static_cast<std::size_t>(nMels_);
    const float floor = std::log(kLogFloor);
    for (std::int64_t f = 0; f < frames; ++f) {
        float* x = mel.mel.data() + f * nMels_;
        // A frame of digital silence (every band at the log floor, as the drain's padding gives) would drag
        // the running mean far below any recording and make everything after it look loud: it is normalised
        // with the mean but does not move it. Before any sound there is no mean: such a frame is normalised
        // against itself, to zeros, as the first frame of a stream always is.
        const bool silent = std::all_of(x, x + nMels_, [floor](float value) { return value == floor; });
        if (silent && cmnCount_ == 0) {
            std::fill(x, x + nMels_, 0.0f);
            continue;
        }
        if (!silent)
            cmnCount_ += 1;
        const float w = 1.0f / static_cast<float>(std::max<std::int64_t>(cmnCount_, 1));
        for (std::size_t m = 0; m < bands; ++m) {
            x[m] *= log10Scale_;
            if (!silent)
                cmnMean_[m] += w * (x[m] - cmnMean_[m]);
            x[m] -= cmnMean_[m];
        }
    }
    melQueue_.append(std::span<const float>(mel.mel.data(), static_cast<std::size_t>(frames * nMels_)));
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    audioQueue_.append(static_cast<std::size_t>(flushSampleCount_), 0.0f);
    const auto remainder =
        std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) %
        std::max<std::int64_t>(1, audioQueue_.chunkFloats());
    if (remainder > 0)
        audioQueue_.append(static_cast<std::size_t>(audioQueue_.chunkFloats() - remainder), 0.0f);
    if (flush)
        melStep();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    melStep();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk)
        return nullptr;
    const std::int64_t C = chunkFrames_;
    const auto maskLength = static_cast<std::int64_t>(decoderMask_.size());
    const std::int64_t end = std::min(maskLength, decoderMaskEnd_ + C);
    decoderMaskEnd_ = end;
    const std::int64_t warmup = std::min(C, maskLength - end);
    const std::span<const float> window(decoderMask_.data() + (end - C), static_cast<std::size_t>(C));
    input_.loadInputs(*chunk, window, warmup);
    return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    if (!keepingState)
        input_.setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

} // namespace corvenna
