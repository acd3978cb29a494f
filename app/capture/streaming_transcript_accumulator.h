#pragma once

#include "app/capture/streaming_speech_service.h"
#include "platform/uuid.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// "Microphone" or "System audio": how captions and warnings name a source.
std::string_view label(StreamingSpeechSource source);

// The utterances of one streaming recognition run, in the order in which they first produced text. For live
// captions (retainFullTranscript false) only a recent window is kept: at most 100 utterances and 20000
// characters, though the newest utterance is never dropped for its length alone.
struct StreamingTranscriptAccumulator {
    static constexpr std::size_t kMaxUtterances = 100;
    static constexpr std::size_t kMaxCharacters = 20000;

    struct Utterance {
        platform::Uuid id;
        StreamingSpeechSource source = StreamingSpeechSource::microphone;
        std::string text; // trimmed, never empty
        bool isFinal = false;

        friend bool operator==(const Utterance&, const Utterance&) = default;
    };

    std::vector<Utterance> utterances;
    bool discardedUtterances = false; // never reset within a value
    bool retainFullTranscript = false;

    // A text of the recogniser for one utterance. An empty text changes nothing; a final utterance never
    // changes again.
    void update(const platform::Uuid& id, StreamingSpeechSource source, std::string_view text, bool isFinal);

    // One line per utterance ("Microphone: " and the like before each with labels), joined by line feeds.
    std::string rendered(bool labelSources) const;
};

// Whether the words of a finishing run are all in.
enum class StreamingFinalizationState { waiting, complete, noUtterances, incomplete, failed };

// First match wins: a failed source, then open requests, then no utterances, then discarded or unfinished
// utterances; otherwise complete.
StreamingFinalizationState evaluate(const StreamingTranscriptAccumulator& accumulator,
                                    std::size_t pendingRequests, bool failed);

} // namespace vellorquin
