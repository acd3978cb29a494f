#include "app/library/provider_error.h"
#include "app/meetings/meeting_language_model_service.h"
#include "app/transcription/rewrite_protocol.h"
#include "platform/json.h"
#include "testing/failure_message.h"
#include "testing/local_http_server.h"
#include "testing/recording_http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellorquin {
namespace {

const std::string kInstruction = "Translate the supplied speech from en to de.";

platform::Url url(const std::string& text) {
    return *platform::Url::parse(text);
}

TEST(MeetingLanguageModelRequests, RecognisesALocalOllamaServerByHostPortAndPath) {
    struct Case {
        const char* endpoint;
        bool ollama;
    } cases[] = {
        {"http://localhost:11434/v1/chat/completions", true},
        {"http://LocalHost:11434/v1/chat/completions?x=1", true},
        {"http://127.0.0.1:11434/v1/chat/completions", true},
        {"http://[::1]:11434/v1/chat/completions", true},
        {"http://localhost/v1/chat/completions", false},
        {"http://localhost:11434/api/chat", false},
        {"http://example.com:11434/v1/chat/completions", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingLanguageModelService::isLocalOllama(url(c.endpoint)), c.ollama) << c.endpoint;
}

TEST(MeetingLanguageModelRequests, ShapesEachWireForShortReplies) {
    const std::string caption(1000, 'a');
    const auto ollama = MeetingLanguageModelService::request(
        "hello", kInstruction, url("http://LocalHost:11434/v1/chat/completions?x=1#f"), "llama3", "");
    EXPECT_EQ(ollama.url, "http://LocalHost:11434/api/chat");
    const platform::Json ollamaBody = platform::parseJson(ollama.body);
    EXPECT_EQ(ollamaBody["think"], false);
    EXPECT_EQ(ollamaBody["options"], (platform::Json{{"num_predict", 512}, {"temperature", 0}}));
    EXPECT_FALSE(ollamaBody.contains("max_tokens"));

    const auto openAI = MeetingLanguageModelService::request(
        caption, kInstruction, url("http://localhost/v1/chat/completions"), "m", "");
    const platform::Json openAIBody = platform::parseJson(openAI.body);
    EXPECT_EQ(openAI.url, "http://localhost/v1/chat/completions");
    EXPECT_EQ(openAIBody["max_tokens"], 512);
    EXPECT_EQ(openAIBody["messages"].back()["content"], std::string(480, 'a')) << "the last 480 characters";
    EXPECT_FALSE(openAI.headers.contains("Authorization")) << "no key, no header";
    EXPECT_EQ(openAI.totalTimeout, std::chrono::milliseconds(45000));

    const auto anthropic = MeetingLanguageModelService::request(
        "hi", kInstruction, url("https://api.anthropic.com/v1/messages"), "claude", "k");
    EXPECT_EQ(platform::parseJson(anthropic.body)["max_tokens"], 512);
    const auto gemini = MeetingLanguageModelService::request(
        "hi", kInstruction,
        url("https://generativelanguage.googleapis.com/v1beta/models/gemini:generateContent"), "gemini", "k");
    EXPECT_EQ(platform::parseJson(gemini.body)["generationConfig"],
              (platform::Json{{"maxOutputTokens", 512}}));

    EXPECT_EQ(testing_support::failureMessage([] {
                  MeetingLanguageModelService::request("hi", kInstruction, url("http://localhost/v1"), " ",
                                                       "");
              }),
              "Enter a formatting model.");
}

TEST(MeetingLanguageModelRequests, EachWireCarriesItsHeadersAndBody) {
    const std::string system = std::string(RewriteProtocol::kSystemPreamble) + kInstruction;
    const platform::Json user = {{"role", "user"}, {"content", "hi"}};
    struct Case {
        const char* endpoint;
        std::string key;
        std::vector<std::pair<std::string, std::optional<std::string>>> headers; // none: absent
        platform::Json body;
    } cases[] = {
        {"http://127.0.0.1:8080/v1/chat/completions",
         "k",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}},
         {{"model", "m"},
          {"messages", {{{"role", "system"}, {"content", system}}, user}},
          {"stream", false},
          {"max_tokens", 512}}},
        {"http://127.0.0.1:11434/v1/chat/completions",
         "",
         {{"Content-Type", "application/json"}, {"Authorization", std::nullopt}},
         {{"model", "m"},
          {"messages", {{{"role", "system"}, {"content", system}}, user}},
          {"stream", false},
          {"think", false},
          {"options", {{"num_predict", 512}, {"temperature", 0}}}}},
        {"https://api.anthropic.com/v1/messages",
         "k",
         {{"Content-Type", "application/json"}, {"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}},
         {{"model", "m"},
          {"max_tokens", 512},
          {"system", system},
          {"messages", platform::Json::array({user})},
          {"stream", false}}},
        {"https://generativelanguage.googleapis.com/v1beta/models/m:generateContent",
         "k",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", "k"}},
         {{"systemInstruction", {{"parts", platform::Json::array({{{"text", system}}})}}},
          {"contents",
           platform::Json::array({{{"role", "user"}, {"parts", platform::Json::array({{{"text", "hi"}}})}}})},
          {"generationConfig", {{"maxOutputTokens", 512}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto request =
            MeetingLanguageModelService::request("hi", kInstruction, url(c.endpoint), "m", c.key);
        EXPECT_EQ(request.method, "POST");
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(request.headers.value(name), value) << name;
        EXPECT_EQ(platform::parseJson(request.body), c.body);
        EXPECT_EQ(request.totalTimeout, std::chrono::milliseconds(45000));
    }
}

// Answers every request with the next scripted reply and keeps the requests.
class ScriptedModel {
public:
    ScriptedModel()
        : server_([this](const testing_support::RecordingHttpServer::Request& request) {
              std::lock_guard lock(mutex_);
              requests.push_back(request);
              return reply;
          }) {}
    std::string endpoint(const std::string& path) const { return server_.url(path); }
    std::string translate(const std::string& endpointText) {
        try {
            return MeetingLanguageModelService::translate("Guten Morgen", kInstruction, url(endpointText),
                                                          "m", "");
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    }

    testing_support::RecordingHttpServer::Reply reply;
    std::vector<testing_support::RecordingHttpServer::Request> requests;

private:
    std::mutex mutex_;
    testing_support::RecordingHttpServer server_;
};

std::string choice(const std::string& content) {
    return platform::Json{{"choices", {{{"message", {{"content", content}}}, {"finish_reason", "stop"}}}}}
        .dump();
}

TEST(MeetingLanguageModelTranslation, ReadsTheReplyOfTheEndpoint) {
    ScriptedModel model;
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {"a translation", 200, choice("Good morning"), "Good morning"},
        {"only white space: the shared decoder's message", 200, choice("  \n "),
         "error: The formatting provider returned no text. Your original transcript is preserved."},
        {"a long reply", 200, choice(std::string(9000, 'z')), std::string(8000, 'z')},
        {"a server failure", 500, "{}",
         "error: Provider request failed (HTTP 500). Check the endpoint and provider status."},
    };
    for (const Case& c : cases) {
        model.reply = {c.status, c.body};
        EXPECT_EQ(model.translate(model.endpoint("/v1/chat/completions")), c.expected) << c.name;
    }
}

TEST(MeetingLanguageModelTranslation, ReadsALocalOllamaReplyOnItsOwnRoute) {
    // The Ollama rule needs the port 11434 on the loopback address; a machine that runs Ollama has it taken.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(11434);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    if (!free)
        GTEST_SKIP() << "127.0.0.1:11434 is in use (a local Ollama server?), so the test cannot serve it";
    // The recording server takes a port the system picks; this test serves the fixed port itself.
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"done", R"({"done": true, "done_reason": "stop", "message": {"content": "Good morning"}})",
         "Good morning"},
        {"not done", R"({"done": false, "message": {"content": "Good"}})",
         "error: The translation model did not return a complete response. Try a faster model or shorter "
         "speech."},
        {"cut by length", R"({"done": true, "done_reason": "length", "message": {"content": "Good"}})",
         "error: The translation model did not return a complete response. Try a faster model or shorter "
         "speech."},
        {"only white space", R"({"done": true, "message": {"content": " \n "}})",
         "error: The translation model returned no text. Choose another model or translation engine."},
        {"no content", R"({"done": true, "message": {}})",
         "error: The translation model did not return a complete response. Try a faster model or shorter "
         "speech."},
    };
    for (const Case& c : cases) {
        std::string path;
        std::string result;
        {
            testing_support::LocalHttpServer server(11434);
            server.routes().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
                path = request.path;
                response.set_content(c.body, "application/json");
            });
            const auto serving = server.start();
            try {
                result = MeetingLanguageModelService::translate(
                    "Guten Morgen", kInstruction, url("http://localhost:11434/v1/chat/completions"), "llama3",
                    "");
            } catch (const std::exception& error) {
                result = std::string("error: ") + error.what();
            }
        }
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(path, "/api/chat") << c.name;
    }
}

} // namespace
} // namespace vellorquin
