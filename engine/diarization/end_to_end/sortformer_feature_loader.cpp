#include "engine/diarization/end_to_end/sortformer_feature_loader.h"

#include "engine/foundation/audio_mel_spectrogram.h"

#include <algorithm>

namespace corvenna {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc_(static_cast<std::int64_t>(config.chunkLeftContext) * SortformerConfig::subsamplingFactor),
      rc_(static_cast<std::int64_t>(config.chunkRightContext) * SortformerConfig::subsamplingFactor),
      chunkLen_(static_cast<std::int64_t>(config.chunkLen) * SortformerConfig::subsamplingFactor),
      melFeatures_(SortformerConfig::melFeatures) {
    AudioMelSpectrogram mel;
    auto features = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    featSeq_ = std::move(features.mel);
    featLength_ = features.melLength;
    featSeqLength_ = features.numFrames;
    numChunks_ = chunkLen_ < 1 ? 0 : std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(featLength_, startFeat_ + chunkLen_);
    if (startFeat_ >= endFeat_ || endFeat_ + rc_ > featLength_)
        return std::nullopt;
    Chunk chunk;
    chunk.leftOffset = std::min(startFeat_, lc_);
    const std::int64_t first = startFeat_ - chunk.leftOffset;
    const std::int64_t last = endFeat_ + rc_;
    chunk.chunkFeatures.assign(featSeq_.begin() + first * melFeatures_,
                               featSeq_.begin() + last * melFeatures_);
    chunk.chunkLength =
        std::max<std::int64_t>(0, std::min(last - first, featSeqLength_ - startFeat_ + chunk.leftOffset));
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

} // namespace corvenna
