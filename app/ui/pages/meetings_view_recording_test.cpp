// A meeting recorded from the Meetings page through the real store and its real meeting services: both inputs
// on a private PulseAudio server, speaker models installed from a model hub on 127.0.0.1, captions translated
// on this computer by Apertium or by a language model on 127.0.0.1, the recording transcribed by a speech
// provider on 127.0.0.1 and labelled by the offline diarizer with its tiny models. Only the live captions
// come from the streaming-speech double, since no on-device recogniser hears words in tones.
#include "app/capture/meeting_recorder.h"
#include "app/capture/microphone_recorder.h"
#include "app/meetings/engine_offline_diarization_service.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "app/meetings/live_meeting_translation.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/meeting_translation_controls.h"
#include "app/ui/shell/page_test_fixture.h"
#include "platform/apertium_translation.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/pulse_audio.h"
#include "platform/user_defaults.h"
#include "testing/doubles/tiny_speaker_models.h"
#include "testing/fake_model_hub.h"
#include "testing/pulse_server.h"
#include "testing/tone_script.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace vellorquin::ui {
namespace {

using testing_support::PulseServer;
using testing_support::ToneTurn;

constexpr const char* kRevision = "89abcdef0123456789abcdef0123456789abcdef";

// Generous limits for a loaded two-core machine: they only catch hangs.
constexpr int kStartLimit = 60'000;
constexpr int kInstallLimit = 120'000;
constexpr int kTranslationLimit = 120'000;
constexpr int kProcessingLimit = 300'000;

// Speaker A at the microphone twice, then speaker B in the call (the system audio). The microphone takes its
// script at once while the call plays in real time from when its player really starts, which a busy machine
// delays by seconds: B's turn comes last so that no delay can make it overlap A's.
const std::vector<ToneTurn> kMicrophoneTurns = {{0, 0.5, 5.5}, {0, 6.5, 11.5}};
const std::vector<ToneTurn> kCallTurns = {{1, 12.5, 17.5}};
constexpr double kScriptSeconds = 18.0;

constexpr const char* kTranscriptionText =
    "Good morning, everyone. The budget is approved. Thanks, next item.";
// One segment for each turn heard in the upload, in order.
const std::vector<std::string> kSegmentTexts = {"Good morning, everyone.", "The budget is approved.",
                                                "Thanks, next item."};

// The provider's timed text for an uploaded meeting: like a real provider's, its segments lie where the words
// sound in the upload (here, a segment inside each speaker turn, clear of its edges by a second), so where
// the call lands in the recording cannot move a segment out of its turn. The text alone when the upload does
// not hold the three turns (a meeting of one short turn).
std::string transcriptionOf(const httplib::MultipartFormData& upload, const std::filesystem::path& folder) {
    const std::filesystem::path file =
        folder / ("upload" + std::filesystem::path(upload.filename).extension().string());
    testing_support::writeFile(file, upload.content);
    const std::vector<ToneTurn> turns = testing_support::turnsHeard(
        platform::audio::readAll(file, testing_support::kToneSampleRate, 1).samples, {0, 1});
    nlohmann::json transcription{{"text", kTranscriptionText}};
    if (turns.size() != kSegmentTexts.size())
        return transcription.dump();
    nlohmann::json& segments = transcription["segments"] = nlohmann::json::array();
    for (std::size_t i = 0; i < turns.size(); ++i)
        segments.push_back(
            {{"start", turns[i].start + 1}, {"end", turns[i].end - 1}, {"text", kSegmentTexts[i]}});
    return transcription.dump();
}

constexpr const char* kCaption = "Good morning, everyone. The budget is approved.";
constexpr const char* kTranslatedCaption = "Buenos días, todo el mundo. El presupuesto está aprobado.";

// Mono samples at 16 kHz taken to the test microphone's rate by linear interpolation.
std::vector<float> atMicrophoneRate(const std::vector<float>& samples) {
    const double step = static_cast<double>(testing_support::kToneSampleRate) / PulseServer::kMicrophoneRate;
    const auto count = static_cast<std::size_t>(static_cast<double>(samples.size()) / step);
    std::vector<float> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(i) * step;
        const auto left = static_cast<std::size_t>(position);
        const std::size_t right = std::min(left + 1, samples.size() - 1);
        const auto fraction = static_cast<float>(position - static_cast<double>(left));
        result[i] = samples[left] * (1.0f - fraction) + samples[right] * fraction;
    }
    return result;
}

// The servers the application talks to, made before it and gone after it.
struct MeetingServers {
    testing_support::NoProxyEnvironment noProxy;
    PulseServer pulse;
    testing_support::FakeModelHub hub;
    testing_support::LocalHttpServer provider;
    std::mutex lock;
    int uploads = 0;
    int translationRequests = 0;
    testing_support::LocalHttpServer::Serving hubServing; // these two last: they stop serving first
    testing_support::LocalHttpServer::Serving providerServing;
};

class MeetingRecordingRoad : public MeetingServers, public PageTest {
protected:
    MeetingRecordingRoad() {
        catalogue = doubles::publishTinySpeakerModels(hub, kRevision);
        hubServing = hub.start();

        provider.routes().Post(
            "/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
                {
                    std::lock_guard guard(lock);
                    ++uploads;
                }
                if (!request.is_multipart_form_data() || !request.has_file("file")) {
                    response.status = 400;
                    return;
                }
                response.set_content(transcriptionOf(request.get_file_value("file"), dir.path()),
                                     "application/json");
            });
        // A text provider that fails every translation and writes meeting notes.
        provider.routes().Post(
            "/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
                if (request.body.find("Translate the supplied speech") == std::string::npos) {
                    response.set_content(
                        R"({"choices":[{"message":{"role":"assistant","content":"- Budget approved"},)"
                        R"("finish_reason":"stop"}]})",
                        "application/json");
                    return;
                }
                {
                    std::lock_guard guard(lock);
                    ++translationRequests;
                }
                response.status = 500;
                response.set_content(R"({"error":"down"})", "application/json");
            });
        providerServing = provider.start();

        ownProcessing = true;
        translation = std::make_shared<platform::ApertiumTranslation>();
        realServices = [this](AppStore::Services& services) {
            const auto defaults = std::make_shared<platform::UserDefaults>();
            services.userDefaults = defaults;
            services.meetingTranslation = std::make_unique<LiveMeetingTranslation>(queue, defaults);
            const std::shared_ptr<platform::AudioCapture> capture = platform::pulseAudioCapture();
            services.recorder = std::make_unique<MicrophoneRecorder>(queue, capture);
            services.meetingRecorder = std::make_unique<MeetingRecorder>(queue, capture);
            services.offlineDiarization = std::make_unique<EngineOfflineDiarizationService>(
                [catalogue = catalogue](const std::filesystem::path& folder) {
                    HubDiarizationModelService::verify(folder, catalogue);
                });
            services.makeDiarizationModels = [this](const FolderInLibrary& directory) {
                return std::unique_ptr<DiarizationModelService>(
                    std::make_unique<HubDiarizationModelService>(queue, directory, catalogue));
            };
        };
    }

    ~MeetingRecordingRoad() override {
        if (application)
            settleUntil([this] { return !store().busy() && !store().diarizationModels().isDownloading(); });
        application.reset();
    }

    MeetingsView& page() { return show<MeetingsView>(SidebarPage::meetings); }
    MeetingTranslationControls& controls() { return *page().translationControls(); }
    LiveMeetingTranslationPanel& panel() { return *page().translationPanel(); }

    // A meeting of `source` transcribed by the provider on 127.0.0.1, with live translation from English.
    void configure(MeetingAudioSource source, bool separateSpeakers, const std::string& target) {
        store().updateLibrary([&](LibraryState& library) {
            AppSettings& settings = library.settings;
            settings.speechProvider = "cloud";
            settings.speechEndpoint = provider.url("/v1/audio/transcriptions");
            settings.speechModel = "whisper-1";
            settings.meetingSource = source;
            settings.enableSpeakerSeparation = separateSpeakers;
            settings.meetingLiveTranslation = true;
            settings.meetingTranslationFrom = "en";
            settings.meetingTranslationTo = target;
            settings.rewriteEndpoint = provider.url("/v1/chat/completions");
            settings.rewriteModel = "";
        });
        saveNow();
    }

    void installSpeakerModels() {
        store().diarizationModels().install();
        ASSERT_TRUE(
            settleUntil([this] { return !store().diarizationModels().isDownloading(); }, kInstallLimit));
        ASSERT_TRUE(store().diarizationModels().isInstalled()) << store().diarizationModels().status();
    }

    void chooseEngine(LiveMeetingTranslation::Engine engine) {
        QComboBox& picker = *controls().enginePicker();
        const int index = picker.findData(static_cast<int>(engine));
        picker.setCurrentIndex(index);
        Q_EMIT picker.activated(index);
        settle();
    }

    void record() {
        page().recordButton()->click();
        ASSERT_TRUE(settleUntil([this] { return store().isRecording() || !store().busy(); }, kStartLimit));
        ASSERT_TRUE(store().isRecording()) << store().error().value_or("");
        ASSERT_EQ(page().recordButton()->text(), QStringLiteral("Finish recording"));
    }

    // A live caption as the on-device recogniser would give it while the meeting records.
    void caption(const std::string& text) {
        ASSERT_TRUE(doubles->streamingSpeech->onUpdate) << "no live captions were started";
        doubles->streamingSpeech->onUpdate(text);
        settle();
    }

    // Stops the recording and waits until its transcript is saved or its failure shown.
    void finish() {
        page().recordButton()->click();
        ASSERT_TRUE(settleUntil([this] { return !store().busy(); }, kProcessingLimit)) << store().status();
    }

    int uploadCount() {
        std::lock_guard guard(lock);
        return uploads;
    }

    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    SpeakerModelCatalogue catalogue;
};

TEST_F(MeetingRecordingRoad, TwoSpeakersAreLabelledAndTheCaptionsTranslatedButNotSaved) {
    start();
    configure(MeetingAudioSource::mixed, true, "es");
    installSpeakerModels();
    // Speaker labels load their models from the installed folder only.
    EXPECT_EQ(store().diarizationModels().directory(), library() / "Models" / "Diarization");

    page();
    controls().prepareButton()->click();
    ASSERT_TRUE(settleUntil(
        [this] {
            return store().meetingTranslation().ready() || store().meetingTranslation().error().has_value();
        },
        kTranslationLimit));
    ASSERT_TRUE(store().meetingTranslation().ready()) << store().meetingTranslation().error().value_or("");
    EXPECT_EQ(controls().status()->text(),
              QStringLiteral("Languages installed. Translation activates when the meeting starts."));

    record();
    // The microphone holds exactly what is written to it: speaker A's two turns at once. The call plays in
    // real time to the null sink whose monitor is the system audio.
    pulse.feedMicrophone(atMicrophoneRate(testing_support::toneScript(kMicrophoneTurns, kScriptSeconds, 1)));
    testing_support::writeToneWav(dir / "call.wav",
                                  testing_support::toneScript(kCallTurns, kScriptSeconds, 2));
    std::atomic<int> played = -1;
    std::jthread call([&] { played = pulse.play(dir / "call.wav"); });

    caption(kCaption);
    ASSERT_TRUE(
        settleUntil([this] { return !store().meetingTranslation().translated().empty(); }, kTranslationLimit))
        << store().meetingTranslation().error().value_or("no translation");
    EXPECT_EQ(panel().translated()->text(), QString::fromUtf8(kTranslatedCaption));
    EXPECT_EQ(panel().original()->text(), QString::fromUtf8(kCaption));
    EXPECT_FALSE(panel().original()->isHidden());
    EXPECT_EQ(panel().status()->text(), QStringLiteral("Live translated preview · recent speech"));
    EXPECT_TRUE(panel().error()->isHidden());

    ASSERT_TRUE(settleUntil([&] { return played.load() >= 0; }, kProcessingLimit));
    ASSERT_EQ(played.load(), 0) << pulse.log();
    finish();
    ASSERT_FALSE(store().error().has_value()) << *store().error();
    EXPECT_EQ(uploadCount(), 1);

    // The last translation stays in the panel after Stop; the transcript holds the original words only.
    EXPECT_EQ(panel().translated()->text(), QString::fromUtf8(kTranslatedCaption));
    const auto saved = savedLibrary();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->history.size(), 1u);
    const Transcript& meeting = saved->history[0];
    EXPECT_TRUE(meeting.isMeeting);
    EXPECT_EQ(meeting.raw, "Good morning, everyone. The budget is approved. Thanks, next item.");
    EXPECT_EQ(meeting.text.find("presupuesto"), std::string::npos) << meeting.text;
    ASSERT_TRUE(meeting.segments.has_value());
    ASSERT_EQ(meeting.segments->size(), 3u);
    std::set<std::string> labels;
    for (const TranscriptionSegment& segment : *meeting.segments) {
        ASSERT_TRUE(segment.speaker.has_value()) << segment.text;
        EXPECT_EQ(segment.text.find("presupuesto"), std::string::npos);
        labels.insert(*segment.speaker);
    }
    EXPECT_EQ(labels.size(), 2u);
    const auto& segments = *meeting.segments;
    EXPECT_EQ(segments[0].speaker, segments[1].speaker) << "speaker A's two turns";
    EXPECT_NE(segments[0].speaker, segments[2].speaker) << "speaker B's turn";
    for (const std::string& label : labels)
        EXPECT_TRUE(label == "Speaker S1" || label == "Speaker S2") << label;
    EXPECT_EQ(meeting, store().library().history[0]);
}

TEST_F(MeetingRecordingRoad, AFailingTextProviderInterruptsTranslationButNotTheMeeting) {
    start();
    configure(MeetingAudioSource::microphone, false, "es");
    store().updateLibrary([](LibraryState& library) { library.settings.rewriteModel = "llama3"; });
    saveNow();
    page();
    chooseEngine(LiveMeetingTranslation::Engine::languageModel);
    controls().prepareButton()->click();
    settle();
    ASSERT_TRUE(store().meetingTranslation().ready()) << store().error().value_or("");

    record();
    // The warm-up request at the start already meets the failing provider.
    ASSERT_TRUE(
        settleUntil([this] { return store().meetingTranslation().error().has_value(); }, kTranslationLimit));
    EXPECT_EQ(panel().error()->text(),
              QStringLiteral("Provider request failed (HTTP 500). Check the endpoint and provider status."));
    EXPECT_FALSE(panel().error()->isHidden());
    EXPECT_EQ(panel().status()->text(),
              QStringLiteral("Live translation interrupted. The original meeting recording continues."));
    EXPECT_TRUE(store().isRecording()) << "the recording goes on";
    EXPECT_FALSE(store().error().has_value());

    pulse.feedMicrophone(atMicrophoneRate(testing_support::toneScript({{0, 0.2, 1.8}}, 2.0, 3)));
    // The pipe still holds the last of the script when the write returns: the meeting goes on until the
    // capture has had all of it.
    ASSERT_TRUE(
        settleUntil([this] { return doubles->streamingSpeech->secondsReceived >= 2.0; }, kProcessingLimit))
        << doubles->streamingSpeech->secondsReceived << " s captured";
    caption(kCaption); // nothing is sent any more
    settle();
    finish();
    ASSERT_FALSE(store().error().has_value()) << *store().error();
    EXPECT_EQ(uploadCount(), 1);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(translationRequests, 1) << "only the warm-up";
    }
    const auto saved = savedLibrary();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->history.size(), 1u);
    EXPECT_TRUE(saved->history[0].isMeeting);
    EXPECT_EQ(saved->history[0].raw, "Good morning, everyone. The budget is approved. Thanks, next item.");
    EXPECT_EQ(saved->history[0].text, "- Budget approved") << "the meeting notes were written";
    EXPECT_EQ(panel().error()->text(),
              QStringLiteral("Provider request failed (HTTP 500). Check the endpoint and provider status."));
}

} // namespace
} // namespace vellorquin::ui
