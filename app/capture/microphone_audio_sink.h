#pragma once

#include "app/capture/audio_snapshot_error.h"
#include "app/capture/local_whisper_snapshot.h"

namespace vellorquin {

// The sample store of a running microphone capture.
class MicrophoneAudioSink {
public:
    virtual ~MicrophoneAudioSink() = default;

    // Writes the recent samples to a preview WAV. Fails with "Microphone samples are not ready yet." while no
    // samples exist.
    virtual LocalWhisperSnapshot timedSnapshot() = 0;
};

} // namespace vellorquin
