// The program that the library folder's tests trace while it writes: a store over the application's test
// doubles (a dictation's capture among them), with the program's own writers into the library folder in
// place of their doubles (automation,
// configuration sync over a shared folder, the speaker models' install and the whisper models' downloads,
// which fetch from a model hub of this program's own on 127.0.0.1), on a library folder. It drives every
// writer, looks at the marker file (where the test may put another thing in the library folder's place), and
// drives every writer again.
//   app_store_writers <library folder> <shared folder> <marker file>
// For each writer it prints one line, "<writer>: " and what the program said of it (the errors it raised,
// " | " between them, and what the writer's own state then says), and "swapping" before it looks at the
// marker; in the first round it also looks at "<marker file>-recording" while a dictation is recorded, after
// printing "swapping while recording", at "<marker file>-deleting" before it deletes the dictation's entry,
// and at "<marker file>-installing" before it downloads a whisper model. What the store says goes to standard
// error, as the program's does.
#include "app/automation/automation_folder_service.h"
#include "app/core/app_store.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "app/sync/shared_folder_configuration_sync.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/private_files.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/doubles/tiny_speaker_models.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/tone_script.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace vellorquin;

// A whisper model of the catalogue's kind, small, and the bytes the hub serves for it.
struct SmallModel {
    SmallModel() : bytes(50'000, 'w') {
        model = {"tiny", "Test tiny", "ggml-tiny.bin", static_cast<std::int64_t>(bytes.size()),
                 platform::crypto::sha256Hex(bytes)};
    }
    std::string bytes;
    LocalModelDescriptor model;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: app_store_writers <library folder> <shared folder> <marker file>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::filesystem::path shared(argv[2]);
    const std::filesystem::path marker(argv[3]);

    testing_support::FakeModelHub hub;
    const SmallModel whisper;
    hub.addFile("ggerganov/whisper.cpp", whisper.model.filename, {whisper.bytes});
    const SpeakerModelCatalogue speakerModels = doubles::publishTinySpeakerModels(hub, "main");
    const testing_support::LocalHttpServer::Serving serving = hub.start();
    WhisperModelHub whisperHub;
    whisperHub.baseAddress = hub.url() + "/ggerganov";
    whisperHub.catalog = {whisper.model};

    // The microphone's captures, outside the library folder as the real recorders keep them.
    const std::filesystem::path captures = marker.parent_path() / "captures";
    std::filesystem::create_directories(captures);
    // A second of a tone: not silence, which the store keeps no trace of.
    std::vector<float> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 220 * static_cast<double>(i) / 16'000));
    const std::filesystem::path heard = testing_support::writeToneWav(captures / "heard.wav", tone);

    platform::ManualMainQueue queue;
    {
        // The whisper models' folder where the program keeps it: "Models" beside the library's files.
        doubles::AppStoreDoubles doubles(queue, root / "Models", whisperHub);
        AppStore::Services services = doubles.services();
        AutomationFolderService* automation = nullptr;
        services.makeAutomation = [&queue, &automation](const std::filesystem::path& library) {
            auto made = std::make_unique<AutomationFolderService>(queue, library);
            automation = made.get();
            return std::unique_ptr<AutomationService>(std::move(made));
        };
        services.makeConfigSync = [&queue](const FolderInLibrary& state) {
            return std::unique_ptr<ConfigurationSyncService>(
                std::make_unique<SharedFolderConfigurationSync>(queue, state));
        };
        services.makeDiarizationModels = [&queue, &speakerModels](const FolderInLibrary& directory) {
            return std::unique_ptr<DiarizationModelService>(
                std::make_unique<HubDiarizationModelService>(queue, directory, speakerModels));
        };
        AppStore::Options options;
        options.root = root;
        AppStore store(queue, std::move(services), std::move(options));
        if (!queue.runUntilIdle())
            return 1;

        // Runs one writer's step to its end and prints what was said of it.
        const auto step = [&](const std::string& writer, const std::function<std::string()>& run) {
            const std::size_t before = store.errorEvents().size();
            const std::string state = run();
            queue.runUntilIdle();
            std::string said;
            for (std::size_t event = before; event < store.errorEvents().size(); ++event)
                said += (said.empty() ? "" : " | ") + store.errorEvents()[event].message;
            std::cout << writer << ": " << (said.empty() ? "-" : said) << " | " << state << std::endl;
        };
        const auto waitFor = [&queue](const std::function<bool()>& done) {
            return queue.runUntil(done, std::chrono::minutes(2));
        };
        const auto everyWriter = [&](bool first) {
            step("save", [&] {
                VocabularyEntry entry;
                entry.phrase = first ? "Lumaret" : "Corvenna";
                store.updateLibrary([&](LibraryState& library) {
                    library.vocabulary.push_back(entry);
                    library.settings.automationEnabled = true;
                    // A dictation's recording is kept in storage before the live engine is asked for its
                    // text.
                    library.settings.retainAudio = true;
                    library.settings.fastOnDeviceDictation = true;
                    library.settings.fastDictationEngine = "apple";
                    library.settings.configSyncFolder = shared.string();
                });
                store.applySettings();
                queue.runUntilIdle();
                return std::string(store.unsavedLibrary() ? "kept for a retry" : "saved");
            });
            step("recording", [&] {
                // A dictation: the capture is moved into the default recordings folder, and the lists of
                // recordings on their way are written beside the library.
                doubles.recorder->source = heard;
                doubles.streamingSpeech->finalTranscript = "Send the report.";
                doubles.recorder->recordingFile = captures / "dictation.wav";
                store.toggleRecording();
                queue.runUntilIdle();
                queue.advance(std::chrono::seconds(2)); // long enough to be kept
                if (first) {
                    std::cout << "swapping while recording" << std::endl;
                    (void)::access((marker.string() + "-recording").c_str(), F_OK); // the test may swap here
                }
                if (store.isRecording())
                    store.toggleRecording();
                queue.runUntilIdle();
                queue.advance(std::chrono::seconds(10)); // the processing's turns on the queue's clock
                waitFor([&] { return !store.busy(); });
                std::string kept = "nothing kept";
                for (const Transcript& entry : store.library().history)
                    if (entry.audioPath) {
                        kept = "kept at " + *entry.audioPath; // the newest first
                        break;
                    }
                return kept;
            });
            step("deletion", [&] {
                // The dictation's entry deleted: its recording leaves once a save without it is on disk.
                const auto recorded =
                    std::ranges::find_if(store.library().history,
                                         [](const Transcript& entry) { return entry.audioPath.has_value(); });
                if (recorded == store.library().history.end())
                    return std::string("nothing to delete");
                const std::filesystem::path audio = *recorded->audioPath;
                if (first)
                    (void)::access((marker.string() + "-deleting").c_str(),
                                   F_OK); // the test may swap after it
                store.deleteTranscript(*recorded);
                queue.runUntilIdle();
                return std::string(std::filesystem::exists(audio) ? "recording stays" : "recording gone");
            });
            step("automation", [&] {
                // A request as a careful client drops it: private, under its name at once, never through a
                // folder that the library would refuse.
                try {
                    const platform::Uuid id = platform::Uuid::random();
                    const std::optional<platform::FileDescriptor> inbox =
                        FolderInLibrary{root, std::filesystem::path("Automation") / "inbox"}.open(false);
                    if (first && inbox)
                        platform::private_files::writeAtomicallyAt(inbox->get(), id.string() + ".json",
                                                                   platform::writeJson(AutomationCommand{
                                                                       id,
                                                                       platform::Date::now().unixSeconds(),
                                                                       "cancel",
                                                                       {}}.toJson()));
                } catch (const std::exception&) {
                    // No folder to drop it in.
                }
                queue.advance(AutomationFolderService::kPollInterval);
                queue.runUntilIdle();
                if (automation && automation->error())
                    return *automation->error();
                return std::string(automation && automation->running() ? "answering" : "off");
            });
            step("sync", [&] {
                store.startConfigurationSync(ConfigurationSyncService::InitialChoice::thisMac);
                return store.syncStatus();
            });
            step("pull", [&] {
                store.pullConfiguration();
                queue.runUntilIdle();
                return store.syncStatus();
            });
            step("speaker models", [&] {
                store.diarizationModels().install();
                waitFor([&] { return !store.diarizationModels().isDownloading(); });
                return store.diarizationModels().status();
            });
            step("speaker models removed", [&] {
                store.diarizationModels().remove();
                return store.diarizationModels().status();
            });
            step("whisper model", [&] {
                if (first)
                    (void)::access((marker.string() + "-installing").c_str(),
                                   F_OK); // the test may swap after it
                store.modelDownloads().download(whisper.model);
                waitFor([&] { return !store.modelDownloads().activeModelID(); });
                return store.modelDownloads().status();
            });
            step("whisper model removed", [&] {
                try {
                    store.modelDownloads().remove(whisper.model);
                } catch (const std::exception& failure) {
                    return std::string(failure.what());
                }
                return std::string("removed");
            });
        };

        everyWriter(true);
        std::cout << "swapping" << std::endl;
        (void)::access(marker.c_str(), F_OK); // the test may swap the folder at this call
        everyWriter(false);
    }
    return queue.runUntilIdle() ? 0 : 1;
}
