#pragma once

#include "app/library/hot_key_spec.h"
#include "app/library/live_engine.h"
#include "app/library/meeting_audio_source.h"
#include "app/library/recording_overlay_style.h"
#include "platform/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

struct DictationMode;

// Every application setting. Stored inside the library document, so settings travel with the library and
// with configuration snapshots.
struct AppSettings {
    std::string inputDeviceUID;
    bool learnCorrections = false;
    bool autoSyncConfiguration = false;
    bool soundFeedback = false;
    bool duckOutput = false;
    std::string appearance = "system"; // "system", "light" or "dark"
    bool fastOnDeviceDictation = false;
    std::string fastDictationEngine{platform::toString(LiveEngine::local)}; // any text; see LiveEngine
    bool warmLocalWhisper = true;
    bool liveCaptions = false;
    std::string liveCaptionEngine{platform::toString(LiveEngine::provider)}; // any text; see LiveEngine
    bool enableSpeakerSeparation = false;
    bool automationEnabled = false;
    std::string configSyncFolder;
    std::string speechProvider = "local"; // "local" or "cloud"
    std::string speechEndpoint = "https://api.openai.com/v1/audio/transcriptions";
    std::string speechModel = "whisper-1";
    std::string localExecutable;
    std::string localModel;
    std::string rewriteEndpoint = "http://localhost:11434/v1/chat/completions";
    std::string rewriteModel;
    std::string language = "auto";
    bool retainAudio = false;
    std::int64_t retentionDays = 30;
    bool autoPaste = true;
    bool showOverlay = true;
    bool launchAtLogin = false;
    HotKeySpec toggleShortcut{HotKeySpec::kSpaceKey, HotKeySpec::kControl | HotKeySpec::kOption};
    HotKeySpec holdShortcut{HotKeySpec::kSpaceKey,
                            HotKeySpec::kControl | HotKeySpec::kOption | HotKeySpec::kShift};
    HotKeySpec workflowShortcut{HotKeySpec::kSpaceKey, HotKeySpec::kControl | HotKeySpec::kShift};
    std::optional<HotKeySpec> modeSwitcherShortcut =
        HotKeySpec{HotKeySpec::kKKey, HotKeySpec::kControl | HotKeySpec::kOption};
    std::optional<std::int64_t> mouseRecordingButton; // 2 (middle), 3 or 4 (side buttons)
    MouseRecordingBehavior mouseRecordingBehavior = MouseRecordingBehavior::toggle;
    bool captureRecentClipboard = false;
    RecordingOverlayStyle recordingOverlayStyle = RecordingOverlayStyle::classic;
    bool captureFocusedText = false;
    bool captureSelectedText = false;
    std::string meetingTemplate = "summary";
    MeetingAudioSource meetingSource = MeetingAudioSource::mixed;
    bool meetingLiveTranslation = false;
    std::string meetingTranslationFrom = "en";
    std::string meetingTranslationTo = "de";

    friend bool operator==(const AppSettings&, const AppSettings&) = default;

    // The engines that fastDictationEngine and liveCaptionEngine name; none for a text that names no engine.
    std::optional<LiveEngine> fastDictationLiveEngine() const;
    std::optional<LiveEngine> liveCaptionLiveEngine() const;

    // A copy with the mode's non-empty (trimmed) model overrides applied.
    AppSettings resolving(const DictationMode& mode) const;

    // Fills an empty localExecutable and localModel from the first installation found; never replaces a
    // non-empty value. `systemExecutables` are the well-known install places after the resources folder.
    void detectLocalInstallation(
        const std::optional<std::filesystem::path>& resourceFolder,
        const std::optional<std::filesystem::path>& workspaceFolder,
        const std::vector<std::filesystem::path>& systemExecutables = defaultExecutables());
    static std::vector<std::filesystem::path> defaultExecutables();

    // Missing keys take their "when missing" values (no mode-switcher shortcut; the overlay style follows
    // showOverlay); a negative retentionDays reads as 0; a mouse button other than 2, 3 or 4 reads as absent.
    static AppSettings fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
