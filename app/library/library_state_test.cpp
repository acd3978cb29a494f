#include "app/library/library_state.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <variant>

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

namespace vellorquin {
namespace {

using DecodeOutcome = std::variant<LibraryState, std::string>;

DecodeOutcome outcome(LibraryState (*decode)(std::string_view), std::string_view text) {
    try {
        return decode(text);
    } catch (const platform::Error& failure) {
        return std::string(failure.what());
    }
}

// The library's decoder and the tree it stands for take the same texts to the same documents, and fail on the
// same texts with the same message.
void expectSameAsTheTree(std::string_view text, const std::string& name) {
    const DecodeOutcome tree = outcome(&LibraryState::decodeThroughTree, text);
    const DecodeOutcome decoded = outcome(&LibraryState::decode, text);
    EXPECT_EQ(decoded.index(), tree.index()) << name;
    // A mode without an id gets a random one on every reading: such documents can only be the same in kind.
    const bool repeatable = tree == outcome(&LibraryState::decodeThroughTree, text);
    if (decoded.index() == tree.index() && repeatable) {
        EXPECT_TRUE(decoded == tree) << name;
    }
    if (const auto direct = LibraryState::decodeDirectly(text)) {
        ASSERT_EQ(tree.index(), 0u) << name << ": read directly, but the tree refuses it";
        EXPECT_TRUE(!repeatable || *direct == std::get<LibraryState>(tree)) << name;
    }
}

const char* const kId = R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";

std::string entry(const std::string& members) {
    return std::string("{") + kId +
           R"(,"date":726969600.5,"title":"T","raw":"r","text":"t","mode":"Dictation",)" +
           R"("duration":3,"isMeeting":false)" + (members.empty() ? "" : "," + members) + "}";
}

std::string history(const std::string& entries) {
    return R"({"history":[)" + entries + "]}";
}

std::string term(const std::string& members) {
    return std::string("{") + kId + R"(,"phrase":"Kubernetes","replacement":"K8s")" +
           (members.empty() ? "" : "," + members) + "}";
}

std::string vocabulary(const std::string& entries) {
    return R"({"vocabulary":[)" + entries + "]}";
}

TEST(LibraryState, DecodesEveryDocumentAsTheTreeDoes) {
    const std::string settingsError = R"("settings":{"meetingSource":"Mixed"})";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty object", "{}"},
        {"white space around", " \n\t{ } \r\n"},
        {"every entry member",
         history(entry(R"("audioPath":"/a.wav","segments":[{"start":0,"end":1.5,)"
                       R"("text":"Hi","speaker":"Speaker 1"},{"start":1.5,"end":2,"text":"x"}])"))},
        {"null optionals", history(entry(R"("audioPath":null,"segments":null)"))},
        {"empty segments", history(entry(R"("segments":[])"))},
        {"segment with null speaker",
         history(entry(R"("segments":[{"start":0,"end":1,"text":"a","speaker":null}])"))},
        {"unknown keys everywhere",
         R"({"future":{"a":[1,{"b":null}]},"history":[)" +
             entry(R"("extra":[true,{"x":"y"}],"segments":[{"start":0,"end":1,"text":"a","more":{}}])") +
             "]}"},
        {"keys written with escapes",
         history(R"({"\u0069d":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,)"
                 R"("title":"T","raw":"","text":"","mode":"m","duration":1,"is\u004Deeting":true})")},
        {"escapes and Unicode in texts",
         history(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,)"
                 R"("title":"caf\u00e9 \uD83D\uDE00 \"q\" \\ \/","raw":"é€😀","text":"\n\t",)"
                 R"("mode":"m","duration":1,"isMeeting":true})")},
        {"whole and negative numbers", history(entry("").replace(entry("").find("726969600.5"), 11, "-0"))},
        {"large integer date",
         history(entry("").replace(entry("").find("726969600.5"), 11, "18446744073709551616"))},
        {"null history", R"({"history":null,"modes":[]})"},
        {"empty history", R"({"history":[]})"},
        {"two entries and the other members",
         R"({"connections":[],"history":[)" + entry("") + "," + entry("") +
             R"(],"modes":[],"selectedModeID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","settings":{"language":"sv"},)"
             R"("snippets":[],"vocabulary":[],"workflows":[]})"},
        {"entry given a key twice", history(entry(R"("title":"again")"))},
        {"optional key given twice", history(entry(R"("audioPath":null,"audioPath":"/b.wav")"))},
        {"history given twice", R"({"history":[],"history":[)" + entry("") + "]}"},
        {"settings given twice", R"({"settings":{"language":"sv"},"settings":{}})"},
        {"entry without title", history(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"raw":"",)"
                                        R"("text":"","mode":"m","duration":1,"isMeeting":false})")},
        {"entry with null required value", history(entry("").replace(entry("").find("false"), 5, "null"))},
        {"entry with a text date", history(entry("").replace(entry("").find("726969600.5"), 11, "\"1\""))},
        {"entry with a numeric boolean", history(entry("").replace(entry("").find("false"), 5, "0"))},
        {"entry id that is not a UUID",
         history(entry("").replace(entry("").find("e621e1f8"), 8, "e621e1fx"))},
        {"segment without end", history(entry(R"("segments":[{"start":0,"text":"a"}])"))},
        {"segments of the wrong type", history(entry(R"("segments":{})"))},
        {"null entry", history("null")},
        {"history of the wrong type", R"({"history":{}})"},
        {"history error before a settings error", R"({"history":[null],)" + settingsError + "}"},
        {"settings error after a bad entry", R"({)" + settingsError + R"(,"history":[1]})"},
        {"workflows error and history error", R"({"history":[1],"workflows":{}})"},
        {"syntax error after a type error", R"({"history":[1],"modes":[})"},
        {"syntax error inside an entry", history(entry("").substr(0, 40))},
        {"unterminated document", history(entry(""))},
        {"text after the document", "{} {}"},
        {"top level of another type", "[]"},
        {"top level null", "null"},
        {"nothing at all", ""},
        {"byte order mark", "\xEF\xBB\xBF{}"},
        {"invalid UTF-8 in a title", history(entry("").replace(entry("").find("\"T\""), 3, "\"\xC3\""))},
        {"control character in a title", history(entry("").replace(entry("").find("\"T\""), 3, "\"\x01\""))},
        {"number out of range", history(entry("").replace(entry("").find("726969600.5"), 11, "1e999"))},
        {"vocabulary entries",
         vocabulary(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"caf\u00e9 \"q\"",)"
                    R"("replacement":"","extra":[1,{"x":null}]},)" +
                    term(""))},
        {"null vocabulary", R"({"vocabulary":null})"},
        {"empty vocabulary", R"({"vocabulary":[]})"},
        {"vocabulary given twice", R"({"vocabulary":[],"vocabulary":[)" + term("") + "]}"},
        {"vocabulary key given twice", vocabulary(term(R"("phrase":"again")"))},
        {"vocabulary key written with escapes",
         vocabulary(R"({"\u0069d":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p","replacement":""})")},
        {"vocabulary entry without replacement",
         vocabulary(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p"})")},
        {"vocabulary entry with null replacement",
         vocabulary(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p","replacement":null})")},
        {"vocabulary entry with a numeric phrase",
         vocabulary(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":1,"replacement":""})")},
        {"vocabulary id that is not a UUID",
         vocabulary(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5X","phrase":"p","replacement":""})")},
        {"null vocabulary entry", vocabulary("null")},
        {"vocabulary of the wrong type", R"({"vocabulary":{}})"},
        {"vocabulary error before a history error", R"({"vocabulary":[1],"history":[1]})"},
        {"nesting deeper than the cursor reads",
         R"({"future":)" + std::string(2000, '[') + std::string(2000, ']') + "}"},
    };
    for (const auto& c : cases)
        expectSameAsTheTree(c.text, c.name);
}

TEST(LibraryState, AnEncodedLibraryIsReadStraightFromItsText) {
    LibraryState state;
    state.selectedModeID = state.modes[1].id;
    state.vocabulary.push_back({platform::Uuid::random(), "open ai", "OpenAI"});
    for (int i = 0; i < 3; ++i) {
        Transcript entry;
        entry.date = platform::Date{726969600.25 + i};
        entry.title = "Entry " + std::to_string(i);
        entry.raw = "café \"quoted\" \\ / \n line 😀";
        entry.text = entry.raw + "!";
        entry.mode = "Dictation";
        entry.duration = 1.0 / 3 + i;
        entry.isMeeting = i == 2;
        if (i > 0)
            entry.audioPath = "/home/u/Recordings/" + std::to_string(i) + ".wav";
        if (i == 2)
            entry.segments =
                std::vector<TranscriptionSegment>{{0, 1.5, "Hi", "Speaker 1"}, {1.5, 2, "there", {}}};
        state.history.push_back(entry);
    }
    const auto direct = LibraryState::decodeDirectly(state.encoded());
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, state);
}

// Damage of every kind at every place of a small library: whatever the decoder makes of it, the tree makes
// too.
TEST(LibraryState, DamagedTextsDecodeAsTheTreeDecodesThem) {
    LibraryState state;
    state.selectedModeID = state.modes[0].id;
    for (int i = 0; i < 2; ++i) {
        Transcript entry;
        entry.title = "T\u00e9 " + std::to_string(i);
        entry.raw = "a \"b\"";
        entry.text = "c\nd";
        entry.mode = "Dictation";
        entry.duration = 2.5;
        entry.audioPath = "/x.wav";
        entry.segments = std::vector<TranscriptionSegment>{{0, 1, "a", "Speaker 1"}};
        state.history.push_back(entry);
        state.vocabulary.push_back({platform::Uuid::random(), "caf\u00e9 " + std::to_string(i), "\"x\""});
    }
    const std::string text = platform::writeJson(state.toJson());
    const std::string inserts[] = {"{", "}", "[", "]", ",", ":",    "\"",   "\\",   "null",
                                   "0", "-", ".", "e", " ", "\x01", "\xC3", "1e999"};
    std::mt19937 random(19);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = text;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        switch (round % 3) {
        case 0:
            damaged.erase(at, 1);
            break;
        case 1:
            damaged.insert(at, inserts[static_cast<std::size_t>(round / 3) % std::size(inserts)]);
            break;
        default:
            damaged[at] = inserts[static_cast<std::size_t>(round / 3) % std::size(inserts)][0];
        }
        expectSameAsTheTree(damaged, "damaged at " + std::to_string(at) + ": " +
                                         damaged.substr(at < 24 ? 0 : at - 24, 48));
    }
}

} // namespace
} // namespace vellorquin

namespace vellorquin {
namespace {

// A history long enough to be read in parts: `entries` entries of a few kilobytes, each of its own.
LibraryState longLibrary(std::size_t entries) {
    LibraryState state;
    for (std::size_t i = 0; i < entries; ++i) {
        Transcript entry;
        entry.date = platform::Date{726969600.0 + static_cast<double>(i)};
        entry.title = "Entry " + std::to_string(i);
        for (int sentence = 0; sentence < 40; ++sentence)
            entry.raw += "Send the café budget to Dana, \"please\", by Friday " + std::to_string(i) + ".\n";
        entry.text = entry.raw;
        entry.mode = "Dictation";
        entry.duration = 0.5 * static_cast<double>(i);
        entry.isMeeting = i % 20 == 19;
        if (entry.isMeeting)
            entry.segments = std::vector<TranscriptionSegment>{{0, 1, "a", "Speaker 1"}, {1, 2, "b", {}}};
        state.history.push_back(std::move(entry));
    }
    return state;
}

TEST(LibraryState, ALongHistoryReadInPartsIsTheHistoryReadInOnePass) {
    const LibraryState state = longLibrary(5000);
    const std::string text = state.encoded();
    ASSERT_GT(text.size(), std::size_t{16} << 20);
    const auto direct = LibraryState::decodeDirectly(text);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, state);
    expectSameAsTheTree(text, "long history");
}

TEST(LibraryState, PlacesInsideAnEntryThatLookLikeTheStartOfAnEntryAreNotTakenForOne) {
    // The first entry carries an unknown member longer than the rest of the document: a list of objects that
    // are entries in all but place, laid out as the history's own entries are.
    const LibraryState state = longLibrary(1000);
    std::string text = state.encoded();
    const std::string lookalike = platform::writeJson(state.history[1].toJson());
    std::string member = "\"future\" : [\n    " + lookalike;
    while (member.size() < std::size_t{24} << 20)
        member += ",\n    " + lookalike;
    member += "],";
    text.insert(text.find("\"audioPath\"") == std::string::npos ? text.find("\"date\"")
                                                                : text.find("\"audioPath\""),
                member);
    ASSERT_TRUE(LibraryState::decodeDirectly(text));
    expectSameAsTheTree(text, "look-alike entries inside an entry");

    // The same document with an entry far down that the tree refuses: both fail with the same message.
    std::string damaged = text;
    damaged.replace(damaged.rfind("\"title\""), 7, "\"titel\"");
    EXPECT_FALSE(LibraryState::decodeDirectly(damaged));
    expectSameAsTheTree(damaged, "an entry without title far down");
}

} // namespace
} // namespace vellorquin

namespace vellorquin {
namespace {

TEST(LibraryState, TheEncodedTextIsTheTextOfItsTree) {
    LibraryState full = longLibrary(3);
    full.selectedModeID = full.modes[1].id;
    full.vocabulary.push_back({platform::Uuid::random(), "open ai", "OpenAI"});
    full.snippets.push_back({platform::Uuid::random(), "sig", "Best regards\nAda"});
    full.connections.push_back(
        {platform::Uuid::random(), "Groq", "speech", "https://api.groq.com/x", "whisper"});
    full.workflows.emplace_back();
    full.history.edit(0, [](Transcript& entry) { entry.audioPath = "/home/u/Recordings/a/b.wav"; });
    full.history.edit(1, [](Transcript& entry) { entry.segments = std::vector<TranscriptionSegment>{}; });
    full.history.edit(2, [](Transcript& entry) { entry.title = "\u00e9 \U0001F600 \t \x01 \"/\\"; });
    full.settings.mouseRecordingButton = 3;
    LibraryState noModes;
    noModes.modes.clear();
    const LibraryState cases[] = {LibraryState{}, noModes, full, longLibrary(1)};
    for (const auto& state : cases)
        EXPECT_EQ(state.encoded(), platform::writeJson(state.toJson(), {.pretty = true}));

    std::string buffer = "prefix";
    full.encodeInto(buffer);
    EXPECT_EQ(buffer, "prefix" + full.encoded());
}

} // namespace
} // namespace vellorquin
