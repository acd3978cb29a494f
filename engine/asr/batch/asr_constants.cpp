#include "engine/asr/batch/asr_constants.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

std::int64_t ASRConstants::calculateEncoderFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t ASRConstants::minimumRequiredSamples(double sampleRate) {
    return static_cast<std::int64_t>(sampleRate * minimumAudioDurationSeconds);
}

std::set<std::int64_t> ASRConstants::punctuationTokenIds(const TokenVocabulary& vocabulary) {
    std::set<std::int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view text = piece;
        if (text.starts_with(sentencePieceWordBoundary))
            text.remove_prefix(sentencePieceWordBoundary.size());
        else if (text.starts_with(' '))
            text.remove_prefix(1);
        if (std::find(sentenceFinalPunctuation.begin(), sentenceFinalPunctuation.end(), text) !=
            sentenceFinalPunctuation.end())
            ids.insert(id);
    }
    return ids;
}

std::set<std::int64_t> ASRConstants::defaultPunctuationTokenIds() {
    return {punctuationTokens.begin(), punctuationTokens.end()};
}

} // namespace corvenna
