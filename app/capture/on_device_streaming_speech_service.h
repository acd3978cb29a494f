#pragma once

#include "app/capture/speech_audio_ingress.h"
#include "app/capture/streaming_speech_service.h"
#include "app/capture/streaming_transcript_accumulator.h"
#include "platform/main_queue.h"
#include "platform/speech_recognizer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellorquin {

// Live captions and fast dictation with the on-device recogniser, never a network service. One recognition
// session per source; a session recognises one utterance at a time and begins the next with the next audio.
// Audio comes from the capture threads through the ingress; everything else runs on the main queue, and late
// work is recognised by the run id (audio) and the session's generation (results) and dropped.
class OnDeviceStreamingSpeechService final : public StreamingSpeechService {
public:
    static constexpr std::size_t kMaxVocabulary = 100;

    // `systemLocale` is the user's locale identifier (e.g. "en_GB"; empty for none).
    OnDeviceStreamingSpeechService(platform::MainQueue& queue,
                                   std::shared_ptr<platform::SpeechRecognition> recognition,
                                   std::string systemLocale);
    ~OnDeviceStreamingSpeechService() override;

    platform::Task<void> start(std::string language, std::vector<std::string> vocabulary,
                               std::vector<StreamingSpeechSource> sources, bool retainFullTranscript,
                               TextCallback onUpdate, TextCallback onError) override;
    platform::Task<std::string> finish(double timeout) override;
    void stop() override;
    platform::Uuid runID() const override;
    PcmBufferHandler audioSink(StreamingSpeechSource source) override;

    // The locale to recognise a language setting in: the best installed locale of its language.
    std::string supportedOnDeviceLocale(const std::string& language) const;

    const StreamingTranscriptAccumulator& accumulator() const;
    bool isActive() const;
    const std::vector<std::string>& vocabulary() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace vellorquin
