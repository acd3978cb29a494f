#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// On-device streaming speech recognition: a recogniser per locale, one task per utterance.
namespace platform {

// What a task reports: a result (partial or final text), an error, or both.
struct SpeechRecognitionEvent {
    std::optional<std::string> text{};  // the best transcription so far, when a result is present
    bool isFinal = false;               // the result is final: the task is over
    std::optional<std::string> error{}; // the task ended with this error
    bool noSpeech = false;              // the error is the recogniser's "no speech detected"
};

// Receives a task's events on a thread of the recogniser.
using SpeechEventHandler = std::function<void(const SpeechRecognitionEvent&)>;

struct SpeechTaskOptions {
    std::vector<std::string> contextualStrings; // phrases likely to be said; a hint the recogniser may use
};

// One utterance being recognised. Releasing the handle does not end the task; cancel() does.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;

    // Captured audio as interleaved float frames in its own rate and channel count.
    virtual void append(int sampleRate, int channels, std::span<const float> interleaved) = 0;
    // No more audio: the task ends with a final result or an error.
    virtual void endAudio() = 0;
    // Ends the task; no event is delivered once it returns.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    virtual std::string localeIdentifier() const = 0;
    // Whether it recognises on this computer, without a network service.
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> recognize(SpeechTaskOptions options,
                                                             SpeechEventHandler handler) = 0;
};

class SpeechRecognition {
public:
    virtual ~SpeechRecognition() = default;

    // Locale identifiers such as "en_US" for which a recogniser can be made.
    virtual std::vector<std::string> supportedLocales() const = 0;
    // Null when no recogniser can be made for the locale.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& localeIdentifier) = 0;
};

} // namespace platform
