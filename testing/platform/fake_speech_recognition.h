#pragma once

#include "platform/speech_recognizer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Recognition for tests: tasks record what they receive, and the test delivers their events.
class FakeSpeechRecognition final : public SpeechRecognition {
public:
    struct Task {
        std::string locale;
        std::vector<std::string> contextualStrings;
        std::size_t framesAppended = 0;
        int appends = 0;
        int lastSampleRate = 0;
        int lastChannels = 0;
        bool audioEnded = false;
        bool cancelled = false;
        SpeechEventHandler handler;

        // Delivers an event as the recogniser would (from the calling thread); dropped once cancelled.
        void emit(const SpeechRecognitionEvent& event) const {
            if (!cancelled && handler)
                handler(event);
        }
    };

    std::vector<std::string> supportedLocales() const override { return locales; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& localeIdentifier) override;

    // Script.
    std::vector<std::string> locales{"en_US"};
    std::vector<std::string> withoutOnDevice; // locales whose recogniser reports no on-device support
    bool onDeviceLost = false;                // every recogniser reports no on-device support from now on
    std::vector<std::string> refused;         // locales for which no recogniser can be made

    // Observed: every task in the order they began.
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<std::string> recognizersMade;
};

} // namespace platform
