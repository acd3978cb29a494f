#include "app/dictation/processing_fixture.h"
#include "app/dictation/processing_task.h"
#include "app/library/meeting_template.h"
#include "app/library/meeting_transcript_evidence.h"
#include "app/transcription/rewrite_protocol.h"
#include "testing/sound_test_support.h"
#include "testing/worker/test_programs.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::fileMode;

class ProcessingRoad : public ProcessingFixture {};

TEST_F(ProcessingRoad, ADictationIsTranscribedCleanedSavedAndPastedIntoTheTarget) {
    for (const bool retainAudio : {true, false}) {
        SCOPED_TRACE(retainAudio ? "audio retained" : "audio not retained");
        AppStore& s = begin([&](LibraryState& library) {
            library.settings.retainAudio = retainAudio;
            library.vocabulary = {{platform::Uuid::random(), "lumen corp", "LumenCorp"},
                                  {platform::Uuid::random(), "launch", ""}};
            library.snippets = {{platform::Uuid::random(), "brb", "be right back"}};
        });
        reply("Please email lumen corp about the launch brb");
        const auto capture = recording();
        s.process({.audio = capture, .duration = 4.5, .owned = true});
        settle();

        const std::string cleaned = "Please email LumenCorp about the launch be right back";
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript& entry = s.library().history[0];
        EXPECT_EQ(entry.raw, "Please email lumen corp about the launch brb");
        EXPECT_EQ(entry.text, cleaned);
        EXPECT_EQ(entry.title, cleaned);
        EXPECT_EQ(entry.mode, "Plain");
        EXPECT_EQ(entry.duration, 4.5);
        EXPECT_FALSE(entry.isMeeting);
        ASSERT_TRUE(entry.segments.has_value());
        EXPECT_EQ(entry.segments->size(), 8u);
        EXPECT_EQ(s.latestText(), cleaned);
        EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{cleaned}));
        EXPECT_EQ(s.status(), "Transcript ready");
        EXPECT_EQ(statuses, (std::vector<std::string>{"Transcribing…", "Transcript ready"}));
        EXPECT_FALSE(s.error().has_value());
        EXPECT_FALSE(s.isProcessing());
        EXPECT_EQ(doubles->overlay->hides, 1);
        EXPECT_FALSE(std::filesystem::exists(capture)) << "the capture moved into the recordings folder";
        EXPECT_EQ(savedLibrary().history, s.library().history);
        if (retainAudio) {
            ASSERT_TRUE(entry.audioPath.has_value());
            EXPECT_EQ(std::filesystem::path(*entry.audioPath).parent_path(), recordingsFolder());
            EXPECT_EQ(std::filesystem::path(*entry.audioPath).extension(), ".wav");
            EXPECT_EQ(fileMode(*entry.audioPath), 0600u);
        } else {
            EXPECT_FALSE(entry.audioPath.has_value());
            EXPECT_EQ(recordingsCount(), 0u) << "audio that is not retained is deleted";
        }

        const auto calls = toolCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(dictation_test::argumentAfter(calls[0], "-l"), "en");
        EXPECT_EQ(dictation_test::argumentAfter(calls[0], "--prompt"), "lumen corp, launch");
        EXPECT_EQ(dictation_test::argumentAfter(calls[0], "-m"), (dir / "model.bin").string());
        freshStart();
    }
}

TEST_F(ProcessingRoad, TheLanguageOfAModeWinsOverTheSettingsUnlessItIsAuto) {
    for (const char* language : {"auto", "de"}) {
        SCOPED_TRACE(language);
        AppStore& s = begin([](LibraryState& library) { library.settings.language = "sv"; });
        DictationMode mode = s.selectedMode();
        mode.language = language;
        reply("Hej");
        s.process({.audio = recording(), .mode = mode, .owned = true});
        settle();
        ASSERT_EQ(toolCalls().size(), 1u);
        EXPECT_EQ(dictation_test::argumentAfter(toolCalls()[0], "-l"),
                  language == std::string("auto") ? "sv" : "de");
        EXPECT_EQ(dictation_test::argumentAfter(toolCalls()[0], "--prompt"), "")
            << "no vocabulary, no prompt";
        freshStart();
    }
}

TEST_F(ProcessingRoad, TheRealWhisperCliRunsOnTheRecordingWithATinyModel) {
    // A tiny model that answers "Lumaret" to any audio: the real tool runs on the converted recording, and
    // its JSON comes back through the road into the history.
    const auto model = live::test_programs::makeSayingModel(dir.path(), "Lumaret");
    AppStore& s = begin([&](LibraryState& library) {
        library.settings.localExecutable = live::test_programs::whisperCliOnOneThread(dir.path()).string();
        library.settings.localModel = model.string();
    });
    s.process({.audio = recording()});
    settle(kRealToolLimit);

    EXPECT_FALSE(s.error().has_value()) << *s.error();
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].raw, "Lumaret");
    EXPECT_EQ(s.library().history[0].text, "Lumaret");
    EXPECT_EQ(s.status(), "Transcript ready");
    EXPECT_EQ(savedLibrary().history, s.library().history);
    EXPECT_TRUE(std::filesystem::exists(dir / "capture.wav")) << "an import is never moved";
}

TEST_F(ProcessingRoad, AnImportedFileGetsTheLengthOfItsAudio) {
    for (const bool meeting : {true, false}) {
        SCOPED_TRACE(meeting ? "Meetings' import" : "Home's import");
        AppStore& s = begin();
        reply("Minutes of the board meeting");
        doubles->fileChooser->answerOpen(testing_support::writeTone(dir / "Board meeting.wav", 2.5));
        s.importAudio(meeting);
        settle();

        EXPECT_FALSE(s.error().has_value()) << *s.error();
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_EQ(s.library().history[0].isMeeting, meeting);
        EXPECT_DOUBLE_EQ(s.library().history[0].duration, 2.5);
        EXPECT_EQ(savedLibrary().history, s.library().history);
        freshStart();
    }
}

TEST_F(ProcessingRoad, ACloudSpeechConnectionUploadsTheRecordingWithItsKey) {
    FakeProvider provider;
    provider.transcriptionReply =
        R"({"text":"Cloud words arrive.","segments":[{"start":0,"end":1.5,"text":"Cloud words arrive."}]})";
    ProviderConnection speech;
    speech.name = "Local cloud";
    speech.kind = "speech";
    speech.endpoint = provider.url("/v1/audio/transcriptions");
    speech.model = "whisper-large";
    keychain.save("sk-speech", speech.keychainAccount());
    AppStore& s = begin([&](LibraryState& library) {
        library.connections = {speech};
        library.modes.front().speechConnectionID = speech.id;
    });
    s.process({.audio = recording(), .owned = true});
    settle();

    ASSERT_EQ(provider.count(), 1u);
    const auto request = provider.received()[0];
    EXPECT_EQ(request.authorization, "Bearer sk-speech");
    EXPECT_EQ(request.model, "whisper-large");
    EXPECT_TRUE(toolCalls().empty()) << "the local tool is not used";
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].raw, "Cloud words arrive.");
    EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{"Cloud words arrive."}));
}

TEST_F(ProcessingRoad, AModeInstructionFormatsTheTextWithOneLanguageModelRequest) {
    FakeProvider provider;
    provider.chatReply = "Dear team, I will email LumenCorp about the launch.";
    ProviderConnection rewrite;
    rewrite.name = "Local model";
    rewrite.kind = "rewrite";
    rewrite.endpoint = provider.url("/v1/chat/completions");
    rewrite.model = "llama3";
    keychain.save("sk-rewrite", rewrite.keychainAccount());
    AppStore& s = begin([&](LibraryState& library) {
        library.connections = {rewrite};
        library.modes.front().rewriteConnectionID = rewrite.id;
        library.modes.front().instruction = "Make it formal.";
        library.vocabulary = {{platform::Uuid::random(), "lumen corp", "LumenCorp"}};
    });
    CapturedContext context;
    context.capturedAt = platform::Date::now();
    context.application = "Mail";
    context.selectedText = "Dear team";
    doubles->desktop->heldContext = context;
    reply("email lumen corp about the launch");
    s.process({.audio = recording(), .owned = true});
    settle();

    ASSERT_EQ(provider.count(), 1u);
    const auto request = provider.received()[0];
    EXPECT_EQ(request.authorization, "Bearer sk-rewrite");
    const platform::Json body = platform::parseJson(request.body);
    EXPECT_EQ(body["model"], "llama3");
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][0]["content"],
              std::string(RewriteProtocol::kSystemPreamble) + s.selectedMode().processingInstruction());
    EXPECT_EQ(body["messages"][1]["content"], std::string(RewriteProtocol::kContextPreamble) +
                                                  R"({"application":"Mail","selected_text":"Dear team"})");
    EXPECT_EQ(body["messages"][2]["content"], "email LumenCorp about the launch");

    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript& entry = s.library().history[0];
    EXPECT_EQ(entry.raw, "email lumen corp about the launch");
    EXPECT_EQ(entry.text, provider.chatReply);
    EXPECT_EQ(entry.title, provider.chatReply);
    EXPECT_EQ(s.latestText(), provider.chatReply);
    EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{provider.chatReply}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Transcribing…", "Formatting…", "Transcript ready"}));
}

TEST_F(ProcessingRoad, LiveTextIsNotTranscribedAndIsFormattedThroughTheModesLanguageConnection) {
    FakeProvider provider;
    provider.chatReply = "Hello, world.";
    ProviderConnection rewrite;
    rewrite.name = "Local model";
    rewrite.kind = "rewrite";
    rewrite.endpoint = provider.url("/v1/chat/completions");
    rewrite.model = "llama3";
    AppStore& s = begin([&](LibraryState& library) {
        library.connections = {rewrite};
        library.modes.front().speechConnectionID = platform::Uuid::random(); // deleted meanwhile
        library.modes.front().rewriteConnectionID = rewrite.id;
        library.modes.front().instruction = "Punctuate.";
        library.vocabulary = {{platform::Uuid::random(), "world", "World"}};
    });
    const auto capture = recording();
    s.process({.audio = capture, .owned = true, .stableRaw = "hello world"});
    settle();

    EXPECT_TRUE(toolCalls().empty());
    EXPECT_FALSE(s.error().has_value()) << *s.error();
    ASSERT_EQ(provider.count(), 1u);
    EXPECT_EQ(platform::parseJson(provider.received()[0].body)["messages"][1]["content"], "hello World");
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].raw, "hello world");
    EXPECT_EQ(s.library().history[0].text, "Hello, world.");
    EXPECT_EQ(s.library().history[0].segments, std::vector<TranscriptionSegment>{});
    EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{"Hello, world."}));
}

TEST_F(ProcessingRoad, AMeetingOfMixedTracksGetsSpeakerLabelsAndTemplateNotesButNoPaste) {
    // Two voices mixed into one AAC file, as the meeting recorder leaves a microphone and a system track.
    const auto microphone = test_media::speak(dir / "microphone.wav", "Status is green.");
    const auto system = test_media::speak(dir / "system.wav", "Thanks, next item.");
    const auto mixed = dir / "meeting.m4a";
    test_media::ffmpeg({"-i", microphone.string(), "-i", system.string(), "-filter_complex",
                        "amix=inputs=2:duration=longest", "-c:a", "aac", mixed.string()});

    FakeProvider provider;
    provider.chatReply = "- Status: green";
    AppStore& s = begin([&](LibraryState& library) {
        library.settings.enableSpeakerSeparation = true;
        library.settings.meetingTemplate = "standup";
        library.settings.retainAudio = true;
        library.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
        library.settings.rewriteModel = "llama3";
    });
    doubles->diarizationModels->installed = true;
    doubles->offlineDiarization->turns = {{0, 0.8, "S1"}, {0.8, 2.0, "S2"}};
    std::string statusWhileSeparating;
    doubles->offlineDiarization->onCall = [&] { statusWhileSeparating = store->status(); };
    CapturedContext context;
    context.capturedAt = platform::Date::now();
    context.selectedText = "not for meetings";
    doubles->desktop->heldContext = context;
    reply("Status is green thanks");
    s.process(
        {.audio = mixed, .duration = 3, .isMeeting = true, .owned = true, .meetingTitle = "Weekly sync"});
    settle();

    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript& entry = s.library().history[0];
    EXPECT_EQ(entry.title, "Weekly sync");
    EXPECT_TRUE(entry.isMeeting);
    EXPECT_EQ(entry.raw, "Status is green thanks");
    EXPECT_EQ(entry.text, "- Status: green");
    ASSERT_TRUE(entry.segments.has_value());
    ASSERT_EQ(entry.segments->size(), 4u);
    EXPECT_EQ((*entry.segments)[0].speaker, "Speaker S1");
    EXPECT_EQ((*entry.segments)[3].speaker, "Speaker S2");
    ASSERT_TRUE(entry.audioPath.has_value());
    EXPECT_EQ(std::filesystem::path(*entry.audioPath).extension(), ".m4a");
    ASSERT_EQ(doubles->offlineDiarization->calls.size(), 1u);
    EXPECT_EQ(doubles->offlineDiarization->calls[0].audioPath, std::filesystem::path(*entry.audioPath));
    EXPECT_EQ(doubles->offlineDiarization->calls[0].modelDirectory, doubles->diarizationModels->directory());

    ASSERT_EQ(provider.count(), 1u);
    const platform::Json body = platform::parseJson(provider.received()[0].body);
    ASSERT_EQ(body["messages"].size(), 2u) << "a meeting sends no paste-target context";
    EXPECT_EQ(body["messages"][0]["content"],
              std::string(RewriteProtocol::kSystemPreamble) + instruction(MeetingTemplate::standup));
    EXPECT_EQ(body["messages"][1]["content"],
              MeetingTranscriptEvidence::payload("Status is green thanks", *entry.segments, std::nullopt));

    EXPECT_TRUE(doubles->desktop->pasted.empty());
    EXPECT_TRUE(doubles->transcriptCopyOverlay->shown.empty());
    EXPECT_TRUE(doubles->desktop->heldContext.has_value()) << "the paste context is left for a dictation";
    EXPECT_EQ(statusWhileSeparating, "Separating meeting speakers on this computer…");
    // The separation's status stays while its labels are saved.
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Transcribing…", "Separating meeting speakers on this computer…",
                                        "Formatting…", "Transcript ready"}));
}

} // namespace
} // namespace vellorquin
