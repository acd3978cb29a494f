#pragma once

#include "app/capture/pcm_buffer.h"
#include "app/capture/streaming_speech_service.h"
#include "platform/uuid.h"

#include <mutex>
#include <optional>
#include <vector>

namespace vellorquin {

// A private copy of one captured block, on its way from a capture thread to the main thread.
struct SpeechBufferTransfer {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    // A deep copy of the block; none for a block without frames.
    static std::optional<SpeechBufferTransfer> copy(const PcmBufferView& buffer);
};

// The hand-over queue of the streaming recogniser: capture threads enqueue, the main thread drains, and only
// audio of the open run is accepted. Every operation takes the one lock for its whole body.
class SpeechAudioIngress {
public:
    struct Item {
        SpeechBufferTransfer buffer;
        StreamingSpeechSource source = StreamingSpeechSource::microphone;
    };

    // Accepts audio of this run only, with an empty queue.
    void open(const platform::Uuid& run);
    // Appends the item when a run is open and `expectedRun` is none or that run; returns the run, or none
    // when the item was dropped.
    std::optional<platform::Uuid> enqueue(Item item, const std::optional<platform::Uuid>& expectedRun);
    // Everything queued for this run (closing it when asked); nothing for another run or none.
    std::vector<Item> drain(const platform::Uuid& run, bool close);

private:
    std::mutex mutex_;
    std::optional<platform::Uuid> run_;
    std::vector<Item> queued_;
};

} // namespace vellorquin
