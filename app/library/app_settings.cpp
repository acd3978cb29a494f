#include "app/library/app_settings.h"

#include "app/library/dictation_mode.h"
#include "platform/unicode.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isReadableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

void applyOverride(std::string& setting, const std::string& override) {
    const auto trimmed = platform::unicode::trimmed(override);
    if (!trimmed.empty())
        setting = std::string(trimmed);
}

} // namespace

std::optional<LiveEngine> AppSettings::fastDictationLiveEngine() const {
    return platform::fromString<LiveEngine>(fastDictationEngine);
}

std::optional<LiveEngine> AppSettings::liveCaptionLiveEngine() const {
    return platform::fromString<LiveEngine>(liveCaptionEngine);
}

AppSettings AppSettings::resolving(const DictationMode& mode) const {
    AppSettings resolved = *this;
    applyOverride(resolved.speechModel, mode.speechModelOverride);
    applyOverride(resolved.localModel, mode.localModelOverride);
    applyOverride(resolved.rewriteModel, mode.rewriteModelOverride);
    return resolved;
}

std::vector<std::filesystem::path> AppSettings::defaultExecutables() {
    // The Linux counterparts of the usual package-manager places for the whisper.cpp tool.
    return {"/home/linuxbrew/.linuxbrew/bin/whisper-cli", "/usr/local/bin/whisper-cli"};
}

void AppSettings::detectLocalInstallation(const std::optional<std::filesystem::path>& resourceFolder,
                                          const std::optional<std::filesystem::path>& workspaceFolder,
                                          const std::vector<std::filesystem::path>& systemExecutables) {
    if (localExecutable.empty()) {
        std::vector<std::filesystem::path> candidates;
        if (resourceFolder)
            candidates.push_back(*resourceFolder / "bin" / "whisper-cli");
        candidates.insert(candidates.end(), systemExecutables.begin(), systemExecutables.end());
        for (const auto& candidate : candidates) {
            if (isExecutableFile(candidate)) {
                localExecutable = candidate.string();
                break;
            }
        }
    }
    if (localModel.empty()) {
        for (const auto& folder : {resourceFolder, workspaceFolder}) {
            if (folder && isReadableFile(*folder / "Models" / "ggml-medium.bin")) {
                localModel = (*folder / "Models" / "ggml-medium.bin").string();
                break;
            }
        }
    }
}

AppSettings AppSettings::fromJson(const Json& json, std::string_view path) {
    JsonObjectReader r(json, path);
    AppSettings s;
    // Read in the order the settings have always been decoded, so the first error reported stays the same.
    s.meetingLiveTranslation = r.value("meetingLiveTranslation", s.meetingLiveTranslation);
    s.meetingTranslationFrom = r.value("meetingTranslationFrom", s.meetingTranslationFrom);
    s.meetingTranslationTo = r.value("meetingTranslationTo", s.meetingTranslationTo);
    s.learnCorrections = r.value("learnCorrections", s.learnCorrections);
    s.autoSyncConfiguration = r.value("autoSyncConfiguration", s.autoSyncConfiguration);
    s.soundFeedback = r.value("soundFeedback", s.soundFeedback);
    s.duckOutput = r.value("duckOutput", s.duckOutput);
    s.appearance = r.value("appearance", s.appearance);
    s.automationEnabled = r.value("automationEnabled", s.automationEnabled);
    s.configSyncFolder = r.value("configSyncFolder", s.configSyncFolder);
    s.inputDeviceUID = r.value("inputDeviceUID", s.inputDeviceUID);
    s.fastDictationEngine = r.value("fastDictationEngine", s.fastDictationEngine);
    s.warmLocalWhisper = r.value("warmLocalWhisper", s.warmLocalWhisper);
    s.fastOnDeviceDictation = r.value("fastOnDeviceDictation", s.fastOnDeviceDictation);
    s.liveCaptions = r.value("liveCaptions", s.liveCaptions);
    s.liveCaptionEngine = r.value("liveCaptionEngine", s.liveCaptionEngine);
    s.enableSpeakerSeparation = r.value("enableSpeakerSeparation", s.enableSpeakerSeparation);
    s.speechProvider = r.value("speechProvider", s.speechProvider);
    s.speechEndpoint = r.value("speechEndpoint", s.speechEndpoint);
    s.speechModel = r.value("speechModel", s.speechModel);
    s.localExecutable = r.value("localExecutable", s.localExecutable);
    s.localModel = r.value("localModel", s.localModel);
    s.rewriteEndpoint = r.value("rewriteEndpoint", s.rewriteEndpoint);
    s.rewriteModel = r.value("rewriteModel", s.rewriteModel);
    s.language = r.value("language", s.language);
    s.retainAudio = r.value("retainAudio", s.retainAudio);
    s.retentionDays = std::max<std::int64_t>(0, r.value("retentionDays", s.retentionDays));
    s.autoPaste = r.value("autoPaste", s.autoPaste);
    s.showOverlay = r.value("showOverlay", s.showOverlay);
    s.recordingOverlayStyle = r.value("recordingOverlayStyle", s.showOverlay ? RecordingOverlayStyle::classic
                                                                             : RecordingOverlayStyle::none);
    s.modeSwitcherShortcut = r.optional<HotKeySpec>("modeSwitcherShortcut");
    s.mouseRecordingButton = r.optional<std::int64_t>("mouseRecordingButton");
    if (s.mouseRecordingButton && (*s.mouseRecordingButton < 2 || *s.mouseRecordingButton > 4)) {
        s.mouseRecordingButton.reset();
    }
    s.mouseRecordingBehavior = r.value("mouseRecordingBehavior", s.mouseRecordingBehavior);
    s.captureRecentClipboard = r.value("captureRecentClipboard", s.captureRecentClipboard);
    s.launchAtLogin = r.value("launchAtLogin", s.launchAtLogin);
    s.toggleShortcut = r.value("toggleShortcut", s.toggleShortcut);
    s.workflowShortcut = r.value("workflowShortcut", s.workflowShortcut);
    s.holdShortcut = r.value("holdShortcut", s.holdShortcut);
    s.captureFocusedText = r.value("captureFocusedText", s.captureFocusedText);
    s.captureSelectedText = r.value("captureSelectedText", s.captureSelectedText);
    s.meetingTemplate = r.value("meetingTemplate", s.meetingTemplate);
    s.meetingSource = r.value("meetingSource", s.meetingSource);
    return s;
}

Json AppSettings::toJson() const {
    Json j = {
        {"meetingLiveTranslation", meetingLiveTranslation},
        {"meetingTranslationFrom", meetingTranslationFrom},
        {"meetingTranslationTo", meetingTranslationTo},
        {"fastDictationEngine", fastDictationEngine},
        {"warmLocalWhisper", warmLocalWhisper},
        {"fastOnDeviceDictation", fastOnDeviceDictation},
        {"speechProvider", speechProvider},
        {"speechEndpoint", speechEndpoint},
        {"speechModel", speechModel},
        {"localExecutable", localExecutable},
        {"localModel", localModel},
        {"inputDeviceUID", inputDeviceUID},
        {"liveCaptions", liveCaptions},
        {"liveCaptionEngine", liveCaptionEngine},
        {"enableSpeakerSeparation", enableSpeakerSeparation},
        {"automationEnabled", automationEnabled},
        {"configSyncFolder", configSyncFolder},
        {"appearance", appearance},
        {"soundFeedback", soundFeedback},
        {"duckOutput", duckOutput},
        {"learnCorrections", learnCorrections},
        {"autoSyncConfiguration", autoSyncConfiguration},
        {"rewriteEndpoint", rewriteEndpoint},
        {"rewriteModel", rewriteModel},
        {"language", language},
        {"retainAudio", retainAudio},
        {"retentionDays", retentionDays},
        {"workflowShortcut", workflowShortcut.toJson()},
        {"autoPaste", autoPaste},
        {"showOverlay", showOverlay},
        {"mouseRecordingBehavior", std::string(platform::toString(mouseRecordingBehavior))},
        {"captureRecentClipboard", captureRecentClipboard},
        {"recordingOverlayStyle", std::string(platform::toString(recordingOverlayStyle))},
        {"launchAtLogin", launchAtLogin},
        {"meetingSource", std::string(platform::toString(meetingSource))},
        {"toggleShortcut", toggleShortcut.toJson()},
        {"holdShortcut", holdShortcut.toJson()},
        {"captureFocusedText", captureFocusedText},
        {"captureSelectedText", captureSelectedText},
        {"meetingTemplate", meetingTemplate},
    };
    if (modeSwitcherShortcut)
        j["modeSwitcherShortcut"] = modeSwitcherShortcut->toJson();
    if (mouseRecordingButton)
        j["mouseRecordingButton"] = *mouseRecordingButton;
    return j;
}

} // namespace vellorquin
