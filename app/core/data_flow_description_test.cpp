#include "app/core/data_flow_description.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

constexpr const char* kClosing =
    " Plain Dictation skips formatting; meeting templates may use the configured language model.";
constexpr const char* kLocalSpeech = "Accurate speech and final meeting transcription use local Whisper.";
constexpr const char* kFormattingOff = "Text formatting is off until a language model is configured.";
constexpr const char* kLocalFormatting = "Enabled formatting runs on your local language-model server.";

ProviderConnection connection(const char* kind, const char* endpoint, const char* model) {
    ProviderConnection c;
    c.name = "Connection";
    c.kind = kind;
    c.endpoint = endpoint;
    c.model = model;
    return c;
}

TEST(DataFlowDescription, DescribesWhereAudioAndTextGo) {
    const ProviderConnection speech = connection("speech", "https://Speech.Example.com/v1/audio", "whisper");
    const ProviderConnection rewrite = connection("rewrite", "https://LLM.Example.com/v1/chat", "model-x");
    const ProviderConnection speechNamedAsRewrite =
        connection("rewrite", "https://other.example.com/v1", "m");

    struct Case {
        const char* name;
        std::function<void(LibraryState&, DictationMode&)> setUp;
        std::string expected;
    } cases[] = {
        {"local speech, nothing configured", [](LibraryState&, DictationMode&) {},
         std::string(kLocalSpeech) + " " + kFormattingOff + kClosing},
        {"fast dictation with the resident recogniser",
         [](LibraryState& l, DictationMode&) { l.settings.fastOnDeviceDictation = true; },
         std::string("Fast dictation uses resident local Whisper; audio recovery stays local. ") +
             kLocalSpeech + " " + kFormattingOff + kClosing},
        {"fast dictation with on-device speech",
         [](LibraryState& l, DictationMode&) {
             l.settings.fastOnDeviceDictation = true;
             l.settings.fastDictationEngine = "apple";
         },
         std::string("Fast dictation uses on-device speech; recovery never automatically uploads audio. ") +
             kLocalSpeech + " " + kFormattingOff + kClosing},
        {"cloud speech names the endpoint's host as written, a loopback model formats locally",
         [](LibraryState& l, DictationMode&) {
             l.settings.speechProvider = "cloud";
             l.settings.speechEndpoint = "https://API.Example.org/v1/audio/transcriptions";
             l.settings.rewriteModel = "qwen3:8b";
         },
         std::string("Accurate speech and final meeting audio go to API.Example.org. ") + kLocalFormatting +
             kClosing},
        {"an endpoint without a host",
         [](LibraryState& l, DictationMode&) {
             l.settings.speechProvider = "cloud";
             l.settings.speechEndpoint = "not a url";
         },
         std::string("Accurate speech and final meeting audio go to the selected speech endpoint. ") +
             kFormattingOff + kClosing},
        {"the mode's connections win, the formatting host is lower-cased",
         [&](LibraryState& l, DictationMode& m) {
             l.connections = {speech, rewrite};
             m.speechConnectionID = speech.id;
             m.rewriteConnectionID = rewrite.id;
         },
         std::string("Accurate speech and final meeting audio go to Speech.Example.com. ") +
             "Enabled formatting sends recognized text to llm.example.com." + kClosing},
        {"a removed speech connection is reported even with local speech",
         [](LibraryState&, DictationMode& m) { m.speechConnectionID = platform::Uuid::random(); },
         std::string("Selected speech connection is missing; recognition will stop with an error. ") +
             kFormattingOff + kClosing},
        {"a speech connection of the other kind counts as missing",
         [&](LibraryState& l, DictationMode& m) {
             l.connections = {speechNamedAsRewrite};
             m.speechConnectionID = speechNamedAsRewrite.id;
         },
         std::string("Selected speech connection is missing; recognition will stop with an error. ") +
             kFormattingOff + kClosing},
        {"a missing language connection falls back to the settings",
         [](LibraryState& l, DictationMode& m) {
             m.rewriteConnectionID = platform::Uuid::random();
             l.settings.rewriteEndpoint = "https://api.example.net/v1/chat";
             l.settings.rewriteModel = "gpt";
         },
         std::string(kLocalSpeech) + " Enabled formatting sends recognized text to api.example.net." +
             kClosing},
        {"the mode's model override counts as a model",
         [](LibraryState& l, DictationMode& m) {
             m.rewriteModelOverride = "override";
             l.settings.rewriteEndpoint = "ftp://127.0.0.1:9/anything";
         },
         std::string(kLocalSpeech) + " " + kLocalFormatting + kClosing},
        {"the machine's own name is not a loopback host",
         [](LibraryState& l, DictationMode&) {
             l.settings.rewriteEndpoint = "http://my-desktop.local:11434/v1/chat/completions";
             l.settings.rewriteModel = "m";
         },
         std::string(kLocalSpeech) + " Enabled formatting sends recognized text to my-desktop.local." +
             kClosing},
        {"an IPv6 loopback server is local",
         [](LibraryState& l, DictationMode&) {
             l.settings.rewriteEndpoint = "http://[::1]:8080/v1";
             l.settings.rewriteModel = "m";
         },
         std::string(kLocalSpeech) + " " + kLocalFormatting + kClosing},
        {"an unparsable formatting endpoint with a model",
         [](LibraryState& l, DictationMode&) {
             l.settings.rewriteEndpoint = "::::";
             l.settings.rewriteModel = "m";
         },
         std::string(kLocalSpeech) +
             " Enabled formatting sends recognized text to the configured language endpoint." + kClosing},
        {"an empty model turns formatting off whatever the endpoint",
         [](LibraryState& l, DictationMode&) { l.settings.rewriteEndpoint = "https://api.example.com/v1"; },
         std::string(kLocalSpeech) + " " + kFormattingOff + kClosing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryState library;
        DictationMode mode = library.modes.front();
        c.setUp(library, mode);
        library.modes.front() = mode;
        library.selectedModeID = mode.id;
        EXPECT_EQ(dataFlowDescription(library), c.expected);
    }
}

TEST(DataFlowDescription, FollowsTheSelectedMode) {
    LibraryState library;
    ASSERT_GE(library.modes.size(), 2u);
    library.modes[1].speechConnectionID = platform::Uuid::random();
    EXPECT_EQ(dataFlowDescription(library).rfind(kLocalSpeech, 0), 0u)
        << "the first mode is used without a choice";
    library.selectedModeID = library.modes[1].id;
    EXPECT_EQ(dataFlowDescription(library).rfind("Selected speech connection is missing", 0), 0u);
}

} // namespace
} // namespace vellorquin
