#pragma once

#include "app/capture/pcm_buffer.h"
#include "platform/enum_names.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

enum class StreamingSpeechSource { microphone, system };

// The on-device streaming recogniser behind live captions and fast dictation.
class StreamingSpeechService {
public:
    using TextCallback = std::function<void(const std::string&)>;

    virtual ~StreamingSpeechService() = default;

    // Opens one recognition session per source with the vocabulary as hints; `onUpdate` receives the rendered
    // caption text and `onError` warnings, both on the main thread. Throws a message error.
    virtual platform::Task<void> start(std::string language, std::vector<std::string> vocabulary,
                                       std::vector<StreamingSpeechSource> sources, bool retainFullTranscript,
                                       TextCallback onUpdate, TextCallback onError) = 0;
    // Ends the audio, waits for final words (a non-finite timeout means 5 s, otherwise clamped to 0…30 s) and
    // returns the whole transcript. Throws NoSpeechDetected or ProviderError.
    virtual platform::Task<std::string> finish(double timeout) = 0;
    // Ends every session and starts a new run id, so that earlier sinks stop delivering.
    virtual void stop() = 0;

    virtual platform::Uuid runID() const = 0;
    // Feeds one source's buffers to the recogniser while the current run id is the one it was made with.
    virtual PcmBufferHandler audioSink(StreamingSpeechSource source) = 0;
};

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::StreamingSpeechSource> {
    static constexpr std::array<std::pair<vellorquin::StreamingSpeechSource, std::string_view>, 2> names{{
        {vellorquin::StreamingSpeechSource::microphone, "microphone"},
        {vellorquin::StreamingSpeechSource::system, "system"},
    }};
};
