#include "app/sync/configuration_sync_service.h"

#include <algorithm>

namespace vellorquin {
namespace {

using platform::Json;

// The settings that belong to one computer: its devices, files, privacy and automation choices. They are
// reset in what is published and kept from this computer when a shared configuration is applied.
void copyMachineLocalSettings(const AppSettings& from, AppSettings& to) {
    to.inputDeviceUID = from.inputDeviceUID;
    to.learnCorrections = from.learnCorrections;
    to.autoSyncConfiguration = from.autoSyncConfiguration;
    to.enableSpeakerSeparation = from.enableSpeakerSeparation;
    to.automationEnabled = from.automationEnabled;
    to.configSyncFolder = from.configSyncFolder;
    to.localExecutable = from.localExecutable;
    to.localModel = from.localModel;
    to.retainAudio = from.retainAudio;
    to.retentionDays = from.retentionDays;
    to.launchAtLogin = from.launchAtLogin;
    to.modeSwitcherShortcut = from.modeSwitcherShortcut;
    to.mouseRecordingButton = from.mouseRecordingButton;
    to.mouseRecordingBehavior = from.mouseRecordingBehavior;
    to.captureRecentClipboard = from.captureRecentClipboard;
    to.captureFocusedText = from.captureFocusedText;
    to.captureSelectedText = from.captureSelectedText;
    to.meetingSource = from.meetingSource;
}

// The machine-local settings as a computer that never set them has them.
AppSettings portableMachineLocalSettings() {
    AppSettings settings;
    settings.inputDeviceUID.clear();
    settings.learnCorrections = false;
    settings.autoSyncConfiguration = false;
    settings.enableSpeakerSeparation = false;
    settings.automationEnabled = false;
    settings.configSyncFolder.clear();
    settings.localExecutable.clear();
    settings.localModel.clear();
    settings.retainAudio = false;
    settings.retentionDays = 30;
    settings.launchAtLogin = false;
    settings.modeSwitcherShortcut.reset();
    settings.mouseRecordingButton.reset();
    settings.mouseRecordingBehavior = MouseRecordingBehavior::toggle;
    settings.captureRecentClipboard = false;
    settings.captureFocusedText = false;
    settings.captureSelectedText = false;
    settings.meetingSource = MeetingAudioSource::mixed;
    return settings;
}

} // namespace

ConfigurationSyncService::Snapshot ConfigurationSyncService::Snapshot::fromJson(const Json& json,
                                                                                std::string_view path) {
    const platform::JsonObjectReader reader(json, path);
    Snapshot snapshot;
    snapshot.formatVersion = reader.required<std::int64_t>("formatVersion");
    snapshot.savedAt = reader.required<platform::Date>("savedAt");
    snapshot.revisionID = reader.optional<platform::Uuid>("revisionID");
    snapshot.parentRevisionID = reader.optional<platform::Uuid>("parentRevisionID");
    snapshot.configurationHash = reader.optional<std::string>("configurationHash");
    snapshot.configuration = reader.required<LibraryState>("configuration");
    return snapshot;
}

Json ConfigurationSyncService::Snapshot::toJson() const {
    Json json = {{"formatVersion", formatVersion},
                 {"savedAt", savedAt.sinceReference},
                 {"configuration", configuration.toJson()}};
    if (revisionID)
        json["revisionID"] = revisionID->string();
    if (parentRevisionID)
        json["parentRevisionID"] = parentRevisionID->string();
    if (configurationHash)
        json["configurationHash"] = *configurationHash;
    return json;
}

ConfigurationSyncService::Baseline ConfigurationSyncService::Baseline::fromJson(const Json& json,
                                                                                std::string_view path) {
    const platform::JsonObjectReader reader(json, path);
    return Baseline{reader.required<std::string>("localHash"), reader.required<std::string>("remoteHash"),
                    reader.optional<platform::Uuid>("revisionID")};
}

Json ConfigurationSyncService::Baseline::toJson() const {
    Json json = {{"localHash", localHash}, {"remoteHash", remoteHash}};
    if (revisionID)
        json["revisionID"] = revisionID->string();
    return json;
}

LibraryState ConfigurationSyncService::portable(const LibraryState& library) {
    LibraryState result = library;
    result.history.clear();
    copyMachineLocalSettings(portableMachineLocalSettings(), result.settings);
    for (DictationMode& mode : result.modes)
        mode.localModelOverride.clear();
    return result;
}

LibraryState ConfigurationSyncService::mergingShared(const LibraryState& shared, const LibraryState& local) {
    LibraryState merged = shared;
    merged.history = local.history;
    copyMachineLocalSettings(local.settings, merged.settings);
    for (DictationMode& mode : merged.modes) {
        const auto match = std::find_if(local.modes.begin(), local.modes.end(),
                                        [&](const DictationMode& own) { return own.id == mode.id; });
        mode.localModelOverride = match == local.modes.end() ? std::string() : match->localModelOverride;
    }
    return merged;
}

} // namespace vellorquin
