#pragma once

#include "platform/audio_capture.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Recording for tests: the test delivers the blocks, from whatever thread it plays the capture thread on.
class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture();
    ~FakeAudioCapture() override;

    std::vector<AudioInputSource> inputSources() override;
    std::unique_ptr<AudioCaptureStream> recordInput(const std::string& sourceName,
                                                    CaptureCallbacks callbacks) override;
    std::unique_ptr<AudioCaptureStream> recordOutput(CaptureFormat format,
                                                     CaptureCallbacks callbacks) override;

    // Script.
    std::vector<AudioInputSource> sources;
    CaptureFormat inputFormat{48000, 1};
    bool listingFails = false;
    // The next recordInput / recordOutput throws this error.
    void failNextRecord(AudioCaptureError error);
    // The next stream's start() throws this error.
    void failNextStart(AudioCaptureError error);

    // Delivers a block to the started input or output recording; false when none runs.
    bool deliverInput(std::span<const float> interleaved);
    bool deliverOutput(std::span<const float> interleaved);
    // Ends the running recording with a failure.
    bool breakInput(const std::string& message);
    bool breakOutput(const std::string& message);

    // Observed.
    std::vector<std::string> recordedSources; // names given to recordInput
    int outputRecordings = 0;
    bool inputRunning() const;
    bool outputRunning() const;

    struct State; // shared with the streams it made

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
