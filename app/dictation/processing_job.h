#pragma once

#include "app/desktop/captured_context.h"
#include "app/library/app_settings.h"
#include "app/library/dictation_mode.h"
#include "app/library/provider_connection.h"
#include "app/library/text_snippet.h"
#include "app/library/vocabulary.h"
#include "platform/uuid.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {

// Everything one processing task works with, fixed when the job is handed over: later changes of the
// library or the key fields never reach a running job.
struct ProcessingJob {
    std::filesystem::path audioPath;
    double duration = 0;  // seconds, for the history entry
    DictationMode mode;   // adjusted for voice commands and forced local speech
    AppSettings settings; // the library's settings resolved for `mode`
    bool isMeeting = false;
    bool owned = false; // the application's own fresh recording, which may be moved into storage
    std::optional<platform::Uuid> replacing; // the history entry the result updates
    std::optional<std::string> meetingTitle;
    std::optional<std::string> stableRaw; // a final raw text already known: the file is not transcribed
    bool asCommand = false;
    std::vector<ProviderConnection> connections;
    Vocabulary vocabulary;
    std::vector<TextSnippet> snippets;
    std::optional<CapturedContext> context; // the paste target's context of an own dictation
    // The default keys, present only while they belong to the settings' own endpoints.
    std::optional<std::string> defaultSpeechKey;
    std::optional<std::string> defaultRewriteKey;
    platform::Uuid processingID;

    friend bool operator==(const ProcessingJob&, const ProcessingJob&) = default;
};

} // namespace vellorquin
