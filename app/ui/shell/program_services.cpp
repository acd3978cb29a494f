#include "app/ui/shell/program_services.h"

#include "app/capture/meeting_recorder.h"
#include "app/capture/microphone_recorder.h"
#include "app/capture/on_device_streaming_speech_service.h"
#include "platform/locale.h"
#include "platform/pulse_audio.h"
#include "platform/pulse_audio_player.h"
#include "platform/qt/qt_file_chooser.h"
#include "platform/speech_recognizer.h"
#include "testing/doubles/desktop_doubles.h"
#include "testing/doubles/service_doubles.h"

namespace vellorquin::ui {

AppStore::Services programServices(platform::MainQueue& queue, QWidget* dialogParent) {
    AppStore::Services services;
    const std::shared_ptr<platform::AudioCapture> capture = platform::pulseAudioCapture();
    services.recorder = std::make_unique<MicrophoneRecorder>(queue, capture);
    services.meetingRecorder = std::make_unique<MeetingRecorder>(queue, capture);
    services.streamingSpeech = std::make_unique<OnDeviceStreamingSpeechService>(
        queue, platform::pocketsphinxRecognition(), platform::locale::systemLocaleIdentifier());
    services.localWhisper = std::make_unique<LocalWhisperLiveService>();
    services.modelDownloads = std::make_unique<ModelDownloadService>(queue);
    services.secrets = std::make_shared<platform::LibsecretSecretStore>();
    services.fileChooser = std::make_shared<platform::QtFileChooser>(dialogParent);
    services.makePlayer = platform::pulseAudioPlayerFactory();
    services.userDefaults = std::make_shared<platform::UserDefaults>();

    // Still being built: inert stand-ins.
    services.meetingTranslation = std::make_unique<doubles::FakeLiveMeetingTranslation>();
    services.provisional = std::make_unique<doubles::FakeProvisionalPreviews>();
    services.modelReadinessOverlay = std::make_unique<doubles::FakeModelReadinessOverlay>();
    services.transcriptCopyOverlay = std::make_unique<doubles::FakeTranscriptCopyOverlay>();
    services.soundControl = std::make_unique<doubles::FakeSoundControl>();
    services.offlineDiarization = std::make_unique<doubles::FakeOfflineDiarization>();
    services.desktop = std::make_unique<doubles::FakeDesktopIntegration>();
    services.overlay = std::make_unique<doubles::FakeRecordingOverlay>();
    services.modeSwitcher = std::make_unique<doubles::FakeModeSwitcherPanel>();
    services.workflowRunner = std::make_unique<doubles::FakeWorkflowRunner>();
    services.makeDiarizationModels = [](const std::filesystem::path& directory) {
        return std::unique_ptr<DiarizationModelService>(
            std::make_unique<doubles::FakeDiarizationModels>(directory));
    };
    services.makeConfigSync = [](const std::filesystem::path& directory) {
        return std::unique_ptr<ConfigurationSyncService>(
            std::make_unique<doubles::FakeConfigurationSync>(directory));
    };
    services.makeAutomation = [](const std::filesystem::path& root) {
        return std::unique_ptr<AutomationService>(std::make_unique<doubles::FakeAutomationService>(root));
    };
    return services;
}

} // namespace vellorquin::ui
