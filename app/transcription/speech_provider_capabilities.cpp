#include "app/transcription/speech_provider_capabilities.h"

#include "platform/unicode.h"

namespace vellorquin {

SpeechProviderCapabilities SpeechProviderCapabilities::resolve(const std::optional<platform::Url>& endpoint,
                                                               std::string_view model) {
    const std::string host =
        endpoint && endpoint->host ? platform::unicode::lowercased(*endpoint->host) : std::string();
    SpeechProviderCapabilities capabilities;
    if (host == kOpenAIHost && model == "gpt-4o-transcribe-diarize") {
        capabilities.responseFormat = "diarized_json";
        capabilities.supportsPrompt = false;
        capabilities.supportsDiarization = true;
    } else if ((host == kOpenAIHost && model == "whisper-1") || host == kGroqHost) {
        // Only these return timed segments in "verbose_json".
        capabilities.responseFormat = "verbose_json";
    }
    return capabilities;
}

} // namespace vellorquin
