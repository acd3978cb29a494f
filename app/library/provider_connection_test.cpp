#include "app/library/app_error.h"
#include "app/library/provider_connection.h"
#include "app/library/provider_error.h"

#include <functional>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

constexpr std::string_view kInvalid = "Give this connection a name, supported purpose, endpoint and model.";
constexpr std::string_view kPolicy = "Use an HTTPS endpoint, or HTTP on localhost for a local model server.";

// "ok", or the kind of error thrown and its message.
std::string outcome(const std::function<void()>& operation) {
    try {
        operation();
        return "ok";
    } catch (const AppError& error) {
        return "AppError: " + std::string(error.what());
    } catch (const ProviderError& error) {
        return "ProviderError: " + std::string(error.what());
    }
}

platform::Uuid uuid(std::string_view text) {
    auto id = platform::Uuid::parse(text);
    if (!id)
        throw std::invalid_argument("bad test UUID");
    return *id;
}

TEST(ProviderConnection, ValidationChecksPurposeNameModelAndEndpointBeforeThePolicy) {
    const std::string invalid = "AppError: " + std::string(kInvalid);
    const std::string refused = "ProviderError: " + std::string(kPolicy);
    struct Case {
        std::string kind;
        std::string name;
        std::string endpoint;
        std::string model;
        std::string expected;
    } cases[] = {
        {"speech", "Groq", "https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3", "ok"},
        {"rewrite", "Ollama", "http://localhost:11434/v1/chat/completions", "llama3.2", "ok"},
        {"rewrite", "Loopback", "http://[::1]:8080/v1/chat/completions", "m", "ok"},
        {"speech", " padded ", "https://example.com", " m ", "ok"},
        // The purpose is compared exactly.
        {"Speech", "Groq", "https://api.groq.com/v1", "whisper", invalid},
        {"REWRITE", "Groq", "https://api.groq.com/v1", "whisper", invalid},
        {"", "Groq", "https://api.groq.com/v1", "whisper", invalid},
        {"transcription", "Groq", "https://api.groq.com/v1", "whisper", invalid},
        {"speech", "", "https://api.groq.com/v1", "whisper", invalid},
        {"speech", "   ", "https://api.groq.com/v1", "whisper", invalid},
        {"speech", "\n\t ", "https://api.groq.com/v1", "whisper", invalid},
        {"speech", "Groq", "https://api.groq.com/v1", "", invalid},
        {"speech", "Groq", "https://api.groq.com/v1", "  ", invalid},
        {"speech", "Groq", "https://api.groq.com/v1", "\n", invalid},
        // The endpoint is parsed as written, untrimmed.
        {"speech", "Groq", "", "whisper", invalid},
        {"speech", "Groq", " https://api.groq.com/v1", "whisper", invalid},
        {"speech", "Groq", "https://api.groq.com/v1 ", "whisper", invalid},
        {"speech", "Groq", "https://api groq.com/v1", "whisper", invalid},
        {"speech", "Groq", "https://api.groq.com:99999/v1", "whisper", invalid},
        // Parsed but refused by the endpoint policy, whose message passes through.
        {"speech", "Groq", "http://api.groq.com/v1", "whisper", refused},
        {"speech", "LAN", "http://192.168.1.20:8080/v1", "whisper", refused},
        {"speech", "Groq", "https://user:secret@api.groq.com/v1", "whisper", refused},
        {"speech", "Groq", "api.groq.com/v1", "whisper", refused},
        {"speech", "Groq", "ftp://api.groq.com/v1", "whisper", refused},
        {"speech", "Groq", "https:///v1", "whisper", refused},
        // The first failing check decides the message.
        {"speak", "Groq", "http://api.groq.com/v1", "whisper", invalid},
        {"speech", "", "http://api.groq.com/v1", "whisper", invalid},
    };
    for (const auto& c : cases) {
        const ProviderConnection connection{platform::Uuid::random(), c.name, c.kind, c.endpoint, c.model};
        EXPECT_EQ(outcome([&] { connection.validate(); }), c.expected)
            << c.kind << " | " << c.name << " | " << c.endpoint << " | " << c.model;
    }
}

TEST(ProviderConnection, KeychainAccountBindsTheLowerCaseIdToTheEndpointOrigin) {
    const auto id = uuid("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    const std::string prefix = "connection-6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9-";
    struct Case {
        std::string endpoint;
        std::string originHash; // SHA-256 of the origin text in the comment
    } cases[] = {
        // https://api.openai.com:443
        {"https://api.openai.com/v1/audio/transcriptions",
         "8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c"},
        {"HTTPS://API.OpenAI.COM:443/other/path?x=1#top",
         "8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c"},
        {"https://someone@api.openai.com",
         "8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c"},
        // http://localhost:8080
        {"http://localhost:8080/v1/chat/completions",
         "a76d8c3e94eba61fc46b5cc05fc51e5f6df1d0f46d901d32e9c27bb251f155ae"},
        // http://127.0.0.1:80
        {"http://127.0.0.1/v1", "e79d0b65276c07c71c85449933f964fb160753a704d54eada6f7bd682b7b27da"},
        // https://api.groq.com:8443
        {"https://api.groq.com:8443/openai",
         "e8d065537033d457dcfe98ee36a097cb15f374715c43f06f0dc30dcd6eac5015"},
        // ://:0 for text that is not a URL
        {"", "956c4ae7a83a24e59e98fc57d0b3a1e24fd27280fc221a5d1ea3969c49f29bb6"},
        {"not a url", "956c4ae7a83a24e59e98fc57d0b3a1e24fd27280fc221a5d1ea3969c49f29bb6"},
    };
    for (const auto& c : cases) {
        const ProviderConnection connection{id, "Name", "speech", c.endpoint, "model"};
        const std::string account = connection.keychainAccount();
        EXPECT_EQ(account, prefix + c.originHash) << c.endpoint;
        EXPECT_EQ(account.size(), 112u) << c.endpoint;
    }
}

TEST(ProviderConnection, MovingTheEndpointToAnotherOriginChangesTheAccount) {
    ProviderConnection connection{platform::Uuid::random(), "Groq", "speech",
                                  "https://api.groq.com/openai/v1/audio/transcriptions", "whisper"};
    const std::string before = connection.keychainAccount();
    connection.endpoint = "https://api.groq.com/another/path";
    EXPECT_EQ(connection.keychainAccount(), before);
    connection.endpoint = "https://api.groq.com:8443/openai/v1/audio/transcriptions";
    EXPECT_NE(connection.keychainAccount(), before);
    connection.endpoint = "https://api.groq.com/openai/v1/audio/transcriptions";
    connection.id = platform::Uuid::random();
    EXPECT_NE(connection.keychainAccount(), before);
}

TEST(ProviderConnection, StoredFormHasFiveKeysWithTheUpperCaseId) {
    const ProviderConnection connection{uuid("6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"), "Groq", "speech",
                                        "https://api.groq.com/openai/v1/audio/transcriptions", "whisper"};
    const platform::Json expected = {{"id", "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"},
                                     {"name", "Groq"},
                                     {"kind", "speech"},
                                     {"endpoint", "https://api.groq.com/openai/v1/audio/transcriptions"},
                                     {"model", "whisper"}};
    EXPECT_EQ(connection.toJson(), expected);
    EXPECT_EQ(ProviderConnection::fromJson(expected, "connections[0]"), connection);
}

TEST(ProviderConnection, DecodingNeedsEveryKeyWithItsType) {
    const platform::Json complete = {{"id", "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"},
                                     {"name", "Groq"},
                                     {"kind", "Speech"},
                                     {"endpoint", "not validated here"},
                                     {"model", ""}};
    // An invalid but well-typed connection still loads; validation happens when it is used.
    EXPECT_NO_THROW(ProviderConnection::fromJson(complete, "connections[0]"));
    for (const char* key : {"id", "name", "kind", "endpoint", "model"}) {
        platform::Json missing = complete;
        missing.erase(key);
        EXPECT_THROW(ProviderConnection::fromJson(missing, "connections[0]"), platform::JsonDecodeError)
            << key;
        platform::Json null = complete;
        null[key] = nullptr;
        EXPECT_THROW(ProviderConnection::fromJson(null, "connections[0]"), platform::JsonDecodeError) << key;
        platform::Json mistyped = complete;
        mistyped[key] = 7;
        EXPECT_THROW(ProviderConnection::fromJson(mistyped, "connections[0]"), platform::JsonDecodeError)
            << key;
    }
    platform::Json badId = complete;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(ProviderConnection::fromJson(badId, "connections[0]"), platform::JsonDecodeError);
}

} // namespace
} // namespace vellorquin
