#include "app/capture/streaming_transcript_accumulator.h"

#include "platform/unicode.h"

#include <algorithm>

namespace vellorquin {

std::string_view label(StreamingSpeechSource source) {
    return source == StreamingSpeechSource::microphone ? "Microphone" : "System audio";
}

void StreamingTranscriptAccumulator::update(const platform::Uuid& id, StreamingSpeechSource source,
                                            std::string_view text, bool isFinal) {
    const std::string trimmed(platform::unicode::trimmed(text));
    if (trimmed.empty())
        return;
    const auto found = std::ranges::find(utterances, id, &Utterance::id);
    if (found == utterances.end()) {
        utterances.push_back({id, source, trimmed, isFinal});
    } else if (found->isFinal) {
        return;
    } else {
        found->text = trimmed;
        found->isFinal = isFinal;
    }
    if (retainFullTranscript)
        return;
    for (;;) {
        if (utterances.size() > kMaxUtterances) {
            utterances.erase(utterances.begin());
            discardedUtterances = true;
            continue;
        }
        if (utterances.size() < 2)
            return;
        std::size_t characters = 0;
        for (const auto& utterance : utterances)
            characters += platform::unicode::characterCount(utterance.text);
        if (characters <= kMaxCharacters)
            return;
        utterances.erase(utterances.begin());
        discardedUtterances = true;
    }
}

std::string StreamingTranscriptAccumulator::rendered(bool labelSources) const {
    std::string text;
    for (const auto& utterance : utterances) {
        if (!text.empty())
            text += '\n';
        if (labelSources)
            text.append(label(utterance.source)).append(": ");
        text += utterance.text;
    }
    return text;
}

StreamingFinalizationState evaluate(const StreamingTranscriptAccumulator& accumulator,
                                    std::size_t pendingRequests, bool failed) {
    if (failed)
        return StreamingFinalizationState::failed;
    if (pendingRequests > 0)
        return StreamingFinalizationState::waiting;
    if (accumulator.utterances.empty())
        return StreamingFinalizationState::noUtterances;
    if (accumulator.discardedUtterances)
        return StreamingFinalizationState::incomplete;
    if (std::ranges::any_of(accumulator.utterances, [](const auto& utterance) { return !utterance.isFinal; }))
        return StreamingFinalizationState::incomplete;
    return StreamingFinalizationState::complete;
}

} // namespace vellorquin
