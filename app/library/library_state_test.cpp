#include "app/library/library_state.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using platform::Json;
using platform::JsonDecodeError;
using platform::parseJson;

const char* kEntry = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":726969600.5,"title":"T","raw":"r",
                        "text":"t","mode":"Dictation","duration":3,"isMeeting":false})";

TEST(LibraryState, EmptyObjectDecodesToTheDefaultDocument) {
    const LibraryState state = LibraryState::decode("{}");
    EXPECT_EQ(state.modes, DictationMode::defaults());
    EXPECT_TRUE(state.vocabulary.empty() && state.snippets.empty() && state.connections.empty() &&
                state.workflows.empty() && state.history.empty());
    EXPECT_EQ(state.settings, AppSettings{});
    EXPECT_FALSE(state.selectedModeID);
    EXPECT_EQ(state, LibraryState{});
}

TEST(LibraryState, NullModesGiveTheBuiltInModesButAnEmptyArrayStaysEmpty) {
    EXPECT_EQ(LibraryState::decode(R"({"modes": null})").modes.size(), 6u);
    EXPECT_TRUE(LibraryState::decode(R"({"modes": []})").modes.empty());
}

TEST(LibraryState, MissingSettingsKeepTheModeSwitcherShortcutButAnEmptySettingsObjectHasNone) {
    const auto withoutSettings = LibraryState::decode("{}");
    ASSERT_TRUE(withoutSettings.settings.modeSwitcherShortcut);
    EXPECT_EQ(*withoutSettings.settings.modeSwitcherShortcut, (HotKeySpec{40, 0x1800}));

    const auto emptySettings = LibraryState::decode(R"({"settings": {}})");
    EXPECT_FALSE(emptySettings.settings.modeSwitcherShortcut);
    AppSettings expected;
    expected.modeSwitcherShortcut.reset();
    EXPECT_EQ(emptySettings.settings, expected);
}

TEST(LibraryState, OneDamagedElementFailsTheWholeDocument) {
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"history entry without title", R"({"history": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,
            "raw":"","text":"","mode":"m","duration":1,"isMeeting":false}]})"},
        {"history entry with null isMeeting",
         R"({"history": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,
            "title":"t","raw":"","text":"","mode":"m","duration":1,"isMeeting":null}]})"},
        {"vocabulary entry without replacement",
         R"({"vocabulary": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p"}]})"},
        {"mode without name", R"({"modes": [{"icon":"x"}]})"},
        {"snippet without text",
         R"({"snippets": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","trigger":"t"}]})"},
        {"connection without model",
         R"({"connections": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"n",
            "kind":"speech","endpoint":"https://x"}]})"},
        {"workflow without actions",
         R"({"workflows": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"n",
            "phrase":"p","enabled":true}]})"},
        {"workflow action of unknown kind",
         R"({"workflows": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"n",
            "phrase":"p","enabled":true,"actions":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"shell",
            "value":"rm"}]}]})"},
        {"selected mode id that is not a UUID", R"({"selectedModeID": "mode-1"})"},
        {"meeting source outside its values", R"({"settings": {"meetingSource": "Mixed"}})"},
        {"list of the wrong type", R"({"history": {}})"},
        {"settings of the wrong type", R"({"settings": []})"},
        {"shortcut with a negative key code",
         R"({"settings": {"toggleShortcut": {"keyCode": -1, "modifiers": 0}}})"},
        {"segment without text", std::string(R"({"history": [)") + kEntry + "]}"},
    };
    // The last case is valid until its entry gets a segment without text.
    cases[std::size(cases) - 1].json.replace(cases[std::size(cases) - 1].json.find("\"isMeeting\""), 0,
                                             R"("segments":[{"start":0,"end":1}],)");
    for (const auto& c : cases) {
        EXPECT_THROW(LibraryState::decode(c.json), JsonDecodeError) << c.name;
    }
}

TEST(LibraryState, UnknownKeysAreIgnoredAndVanishOnTheNextSave) {
    const auto state =
        LibraryState::decode(R"({"futureFeature": {"x": 1}, "settings": {"newSetting": true}})");
    const Json saved = parseJson(state.encoded());
    EXPECT_FALSE(saved.contains("futureFeature"));
    EXPECT_FALSE(saved["settings"].contains("newSetting"));
}

TEST(LibraryState, SelectedModeResolvesToTheNamedModeOrTheFirst) {
    LibraryState state;
    state.selectedModeID = state.modes[3].id;
    EXPECT_EQ(state.selectedMode().name, "Email");
    state.selectedModeID = platform::Uuid::random(); // names no mode
    EXPECT_EQ(state.selectedMode().name, "Dictation");
    state.modes.clear();
    EXPECT_EQ(state.selectedMode().id, DictationMode::defaults().front().id);
}

TEST(LibraryState, EncodingWritesSortedPrettyJsonWithUpperCaseIdsAndReferenceDates) {
    LibraryState state = LibraryState::decode(std::string(R"({"history": [)") + kEntry + "]}");
    const std::string text = state.encoded();
    EXPECT_EQ(text.substr(0, 20), "{\n  \"connections\" : ");
    const auto order = {"\"connections\"", "\"history\"",    "\"modes\"",    "\"settings\"",
                        "\"snippets\"",    "\"vocabulary\"", "\"workflows\""};
    std::size_t last = 0;
    for (const char* key : order) {
        const auto at = text.find(std::string("\n  ") + key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(text.find("selectedModeID"), std::string::npos) << "an absent id is left out, not null";
    EXPECT_NE(text.find("\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""), std::string::npos);
    EXPECT_NE(text.find("726969600.5"), std::string::npos);
    EXPECT_NE(text.find("\"duration\" : 3,"), std::string::npos);
}

TEST(LibraryState, EncodedDocumentDecodesToTheSameValues) {
    LibraryState state;
    state.selectedModeID = state.modes[2].id;
    state.vocabulary.push_back({platform::Uuid::random(), "open ai", "OpenAI"});
    state.snippets.push_back({platform::Uuid::random(), "sig", "Best regards\nAda"});
    state.connections.push_back(
        {platform::Uuid::random(), "Groq", "speech", "https://api.groq.com/x", "whisper"});
    VoiceWorkflow workflow;
    workflow.phrase = "open mail";
    workflow.actions.push_back(
        {platform::Uuid::random(), WorkflowAction::Kind::openApp, "org.gnome.Evolution", 2, true});
    state.workflows.push_back(workflow);
    Transcript entry = Transcript::fromJson(parseJson(kEntry), "e");
    entry.segments = std::vector<TranscriptionSegment>{{0, 1.5, "Hi", "Speaker 1"}, {1.5, 2, "there", {}}};
    entry.audioPath = "/home/u/.local/share/Vellorquin/Recordings/A.wav";
    state.history.push_back(entry);
    state.settings.mouseRecordingButton = 3;
    state.settings.meetingSource = MeetingAudioSource::system;

    const LibraryState decoded = LibraryState::decode(state.encoded());
    EXPECT_EQ(decoded, state);
    EXPECT_EQ(LibraryState::decode(decoded.encoded()).modes[0].id, state.modes[0].id);
}

TEST(LibraryState, ANonFiniteNumberMakesEncodingFailInsteadOfWritingNull) {
    LibraryState state;
    Transcript entry;
    entry.duration = std::nan("");
    state.history.push_back(entry);
    EXPECT_THROW(state.encoded(), platform::Error);
}

TEST(LibraryState, CopiesAreIndependent) {
    LibraryState a;
    LibraryState b = a;
    b.modes[0].name = "Changed";
    EXPECT_EQ(a.modes[0].name, "Dictation");
}

} // namespace
} // namespace vellorquin

namespace vellorquin {
namespace {

TEST(LibraryState, WithHistoryCarriesEveryOtherFieldUnchanged) {
    LibraryState document;
    document.vocabulary.push_back({platform::Uuid::random(), "Corvenna", "corvenna"});
    document.snippets.emplace_back();
    document.connections.emplace_back();
    document.workflows.emplace_back();
    document.history.push_back(Transcript{});
    document.settings.language = "sv";
    document.selectedModeID = document.modes.front().id;
    // Fails to compile when a field is added, so that withHistory is told about it.
    const auto& [modes, vocabulary, snippets, connections, workflows, history, settings, selected] = document;
    (void)modes, (void)vocabulary, (void)snippets, (void)connections, (void)workflows, (void)history,
        (void)settings, (void)selected;

    EXPECT_EQ(document.withHistory(document.history), document);
    Transcript other;
    other.title = "other";
    LibraryState expected = document;
    expected.history = {other};
    EXPECT_EQ(document.withHistory({other}), expected);
}

} // namespace
} // namespace vellorquin
