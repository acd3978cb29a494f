#include "app/ui/shell/program_services.h"

#include "app/automation/automation_folder_service.h"
#include "app/capture/meeting_recorder.h"
#include "app/capture/microphone_recorder.h"
#include "app/capture/on_device_streaming_speech_service.h"
#include "app/desktop/desktop_integration_service.h"
#include "app/desktop/output_sound_control.h"
#include "app/desktop/xdg_login_item_service.h"
#include "app/dictation/snapshot_provisional_transcription_service.h"
#include "app/library/app_error.h"
#include "app/library/provider_error.h"
#include "app/meetings/engine_offline_diarization_service.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "app/sync/shared_folder_configuration_sync.h"
#include "app/ui/panels/qt_mode_switcher_panel.h"
#include "app/ui/panels/qt_model_readiness_overlay.h"
#include "app/ui/panels/qt_recording_overlay.h"
#include "app/ui/panels/qt_transcript_copy_overlay.h"
#include "app/workflows/system_workflow_runner.h"
#include "platform/atspi/accessibility_bus_switch.h"
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/error.h"
#include "platform/gio_desktop_launcher.h"
#include "platform/icalendar_folder_calendar.h"
#include "platform/libsecret_secret_store.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/pocketsphinx_recognition.h"
#include "platform/pulse_audio.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_input_processes.h"
#include "platform/pulse_output_volume.h"
#include "platform/qt/qt_file_chooser.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/system_permission_probe.h"
#include "platform/x11/x11_global_input.h"
#include "platform/x11/x11_window_system.h"

#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace vellorquin::ui {
namespace {

// The copy panel's clipboard. Its copies go through the desktop bridge like every other copy of a transcript,
// so that the bridge never takes them for text the user copied in another program a moment ago.
class BridgeCopyingClipboard final : public platform::Pasteboard {
public:
    BridgeCopyingClipboard(platform::Pasteboard& clipboard, DesktopIntegrationService& bridge)
        : clipboard_(clipboard), bridge_(bridge) {}
    std::int64_t changeCount() override { return clipboard_.changeCount(); }
    std::vector<std::string> types() override { return clipboard_.types(); }
    std::optional<std::string> string() override { return clipboard_.string(); }
    platform::PasteboardContents snapshot() override { return clipboard_.snapshot(); }
    bool setString(const std::string& text) override {
        bridge_.copy(text);
        return clipboard_.string() == text; // the write took when the clipboard now offers the text
    }
    void restore(const platform::PasteboardContents& contents) override { clipboard_.restore(contents); }

private:
    platform::Pasteboard& clipboard_;
    DesktopIntegrationService& bridge_;
};

// The desktop's own checks, with accessibility read from the accessibility bus that pasting uses.
class DesktopPermissionProbe final : public platform::PermissionProbe {
public:
    explicit DesktopPermissionProbe(std::shared_ptr<platform::AccessibilityBridge> accessibility)
        : accessibility_(std::move(accessibility)) {}
    platform::PermissionStatus read() override {
        platform::PermissionStatus status = system_.read();
        status.accessibility = accessibility_->isTrusted();
        return status;
    }

private:
    std::shared_ptr<platform::AccessibilityBridge> accessibility_;
    platform::SystemPermissionProbe system_;
};

} // namespace

ProgramServices::ProgramServices(platform::MainQueue& queue)
    : queue_(queue), accessibility_(std::make_shared<platform::AtspiAccessibilityBridge>()),
      pasteboard_(std::make_unique<platform::QtPasteboard>()), volume_(platform::pulseOutputVolume()),
      permissions_(std::make_shared<DesktopPermissionProbe>(accessibility_)),
      assistiveTechnologies_(std::make_shared<platform::AccessibilityBusSwitch>(queue)) {
    try {
        input_ = std::make_unique<platform::X11GlobalInput>(queue);
        windows_ = std::make_unique<platform::X11WindowSystem>();
    } catch (const platform::Error& failure) {
        std::cerr << "Lumaret: " << failure.what() << " " << integration_messages::kX11SessionRequired
                  << "\n";
        x11Session_ = false;
        input_ = std::make_unique<platform::UnavailableGlobalInput>();
        windows_ = std::make_unique<platform::UnavailableWindowSystem>();
    }
    AppStore::Services& s = services_;
    const auto userDefaults = std::make_shared<platform::UserDefaults>();
    auto desktop = std::make_unique<DesktopIntegrationService>(DesktopIntegrationService::Services{
        queue, *input_, *windows_, *accessibility_, *pasteboard_, ::getpid(), {}, x11Session_});
    desktop_ = desktop.get();
    panelClipboard_ = std::make_unique<BridgeCopyingClipboard>(*pasteboard_, *desktop_);
    // In the order in which the store lists them.
    s.meetingTranslation = std::make_unique<LiveMeetingTranslation>(queue, userDefaults);
    s.provisional = std::make_unique<SnapshotProvisionalTranscriptionService>(queue);
    s.streamingSpeech = std::make_unique<OnDeviceStreamingSpeechService>(
        queue, platform::pocketsphinxRecognition(), platform::locale::systemLocaleIdentifier());
    s.localWhisper = std::make_unique<LocalWhisperLiveService>(); // its worker from the resources folder
    s.modelReadinessOverlay = std::make_unique<QtModelReadinessOverlay>(queue);
    s.transcriptCopyOverlay = std::make_unique<QtTranscriptCopyOverlay>(queue, *panelClipboard_);
    s.soundControl =
        std::make_unique<OutputSoundControl>(*volume_, platform::pulseAudioPlayerFactory(),
                                             platform::paths::cacheHome() / "Vellorquin" / "Sounds");
    s.modelDownloads = std::make_unique<ModelDownloadService>(queue);
    // The installed speaker models are checked in full before every labelling.
    const SpeakerModelCatalogue speakerModels = SpeakerModelCatalogue::shipped();
    s.offlineDiarization = std::make_unique<EngineOfflineDiarizationService>(
        [speakerModels](const std::filesystem::path& folder) {
            HubDiarizationModelService::verify(folder, speakerModels);
        });
    const std::shared_ptr<platform::AudioCapture> capture = platform::pulseAudioCapture();
    s.recorder = std::make_unique<MicrophoneRecorder>(queue, capture);
    s.meetingRecorder = std::make_unique<MeetingRecorder>(queue, capture);
    s.desktop = std::move(desktop);
    s.overlay = std::make_unique<QtRecordingOverlay>();
    s.modeSwitcher = std::make_unique<QtModeSwitcherPanel>(queue);
    s.workflowRunner = std::make_unique<SystemWorkflowRunner>(
        std::make_unique<platform::GioDesktopLauncher>(), x11Session_ ? windows_.get() : nullptr);
    s.loginItems = std::make_unique<XdgLoginItemService>();
    s.makeDiarizationModels = [&queue, speakerModels](const FolderInLibrary& directory) {
        return std::unique_ptr<DiarizationModelService>(
            std::make_unique<HubDiarizationModelService>(queue, directory, speakerModels));
    };
    s.makeConfigSync = [&queue](const FolderInLibrary& stateDirectory) {
        return std::unique_ptr<ConfigurationSyncService>(
            std::make_unique<SharedFolderConfigurationSync>(queue, stateDirectory));
    };
    s.makeAutomation = [&queue](const std::filesystem::path& root) {
        return std::unique_ptr<AutomationService>(std::make_unique<AutomationFolderService>(queue, root));
    };
    // processRecording stays empty: the store's own processing task.
    s.secrets = std::make_shared<platform::LibsecretSecretStore>();
    fileChooser_ = std::make_shared<platform::QtFileChooser>();
    s.fileChooser = fileChooser_;
    s.makePlayer = platform::pulseAudioPlayerFactory();
    s.userDefaults = userDefaults;
    userDefaults_ = userDefaults;
}

std::function<std::shared_ptr<CalendarMeetingService>()> ProgramServices::calendarMeetings() const {
    return [&queue = queue_, defaults = userDefaults_, chooser = fileChooser_] {
        return std::make_shared<CalendarMeetingService>(
            queue, std::make_shared<platform::ICalendarFolderCalendar>(queue, defaults, chooser));
    };
}

std::function<std::unique_ptr<MeetingAppDetector>()> ProgramServices::meetingAppDetector() const {
    return [&queue = queue_] {
        return std::make_unique<MeetingAppDetector>(queue,
                                                    std::make_shared<platform::DesktopApplicationActivity>());
    };
}

ProgramServices::~ProgramServices() = default;

AppStore::Services ProgramServices::takeServices() {
    if (handedOver_)
        throw std::logic_error("The program's services were already handed to a store.");
    handedOver_ = true;
    return std::move(services_);
}

} // namespace vellorquin::ui
