#include "app/library/app_error.h"
#include "app/library/keychain_service.h"
#include "app/library/provider_error.h"
#include "app/transcription/mode_provider_routing.h"
#include "testing/platform/memory_secret_store.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace vellorquin {
namespace {

const platform::Uuid kSpeechId = *platform::Uuid::parse("11111111-1111-4111-8111-111111111111");
const platform::Uuid kRewriteId = *platform::Uuid::parse("22222222-2222-4222-8222-222222222222");
const platform::Uuid kAbsentId = *platform::Uuid::parse("33333333-3333-4333-8333-333333333333");

const ProviderConnection kSpeech{kSpeechId, "Groq", "speech",
                                 "https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3"};
const ProviderConnection kRewrite{kRewriteId, "Claude", "rewrite", "https://api.anthropic.com/v1/messages",
                                  "claude-sonnet"};

AppSettings baseSettings() {
    AppSettings settings;
    settings.speechProvider = "local";
    settings.speechEndpoint = "https://api.openai.com/v1/audio/transcriptions";
    settings.speechModel = "whisper-1";
    settings.localModel = "/models/ggml-base.bin";
    settings.rewriteEndpoint = "http://localhost:11434/v1/chat/completions";
    settings.rewriteModel = "llama3.2";
    settings.language = "de";
    return settings;
}

// Keys by account, with every account asked for recorded.
struct KeyStore {
    std::map<std::string, std::string> keys;
    std::vector<std::string> asked;

    ProviderKeyLoader loader() {
        return [this](const std::string& account) {
            asked.push_back(account);
            const auto found = keys.find(account);
            return found == keys.end() ? std::string() : found->second;
        };
    }
};

TEST(ModeProviderRouting, ModeConnectionsAndOverridesTakePrecedenceOverTheSettings) {
    struct Expected {
        std::string speechProvider;
        std::string speechEndpoint;
        std::string speechModel;
        std::string localModel;
        std::string rewriteEndpoint;
        std::string rewriteModel;
        std::string speechKey;
        std::string rewriteKey;
    };
    const AppSettings base = baseSettings();
    const Expected unchanged{"local",          base.speechEndpoint,  "whisper-1",
                             base.localModel,  base.rewriteEndpoint, "llama3.2",
                             "default-speech", "default-rewrite"};
    struct Case {
        std::string what;
        bool speechConnection;
        bool rewriteConnection;
        std::string speechOverride;
        std::string localOverride;
        std::string rewriteOverride;
        std::string settingsProvider;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"no connections, no overrides", false, false, "", "", "", "local", unchanged},
        {"blank overrides are ignored", false, false, "  ", "\n", "\t", "local", unchanged},
        {"overrides alone, trimmed",
         false,
         false,
         " nova-2 ",
         " /models/small.bin",
         "qwen\n",
         "local",
         {"local", base.speechEndpoint, "nova-2", "/models/small.bin", base.rewriteEndpoint, "qwen",
          "default-speech", "default-rewrite"}},
        {"speech connection routes to the cloud even over a local setting",
         true,
         false,
         "",
         "",
         "",
         "local",
         {"cloud", kSpeech.endpoint, "whisper-large-v3", base.localModel, base.rewriteEndpoint, "llama3.2",
          "groq-key", "default-rewrite"}},
        {"speech connection with cloud settings",
         true,
         false,
         "",
         "",
         "",
         "cloud",
         {"cloud", kSpeech.endpoint, "whisper-large-v3", base.localModel, base.rewriteEndpoint, "llama3.2",
          "groq-key", "default-rewrite"}},
        {"speech override beats the connection's model",
         true,
         false,
         "distil-whisper",
         "",
         "",
         "local",
         {"cloud", kSpeech.endpoint, "distil-whisper", base.localModel, base.rewriteEndpoint, "llama3.2",
          "groq-key", "default-rewrite"}},
        {"rewrite connection leaves speech alone",
         false,
         true,
         "",
         "",
         "",
         "local",
         {"local", base.speechEndpoint, "whisper-1", base.localModel, kRewrite.endpoint, "claude-sonnet",
          "default-speech", "claude-key"}},
        {"rewrite override beats the connection's model",
         false,
         true,
         "",
         "",
         "claude-haiku",
         "local",
         {"local", base.speechEndpoint, "whisper-1", base.localModel, kRewrite.endpoint, "claude-haiku",
          "default-speech", "claude-key"}},
        {"both connections and every override",
         true,
         true,
         "turbo",
         "/models/tiny.bin",
         "opus",
         "local",
         {"cloud", kSpeech.endpoint, "turbo", "/models/tiny.bin", kRewrite.endpoint, "opus", "groq-key",
          "claude-key"}},
    };
    for (const auto& c : cases) {
        KeyStore store;
        store.keys = {{kSpeech.keychainAccount(), "groq-key"}, {kRewrite.keychainAccount(), "claude-key"}};
        DictationMode mode;
        if (c.speechConnection)
            mode.speechConnectionID = kSpeechId;
        if (c.rewriteConnection)
            mode.rewriteConnectionID = kRewriteId;
        mode.speechModelOverride = c.speechOverride;
        mode.localModelOverride = c.localOverride;
        mode.rewriteModelOverride = c.rewriteOverride;
        AppSettings settings = base;
        settings.speechProvider = c.settingsProvider;

        const ResolvedProviderRoute route = ModeProviderRouting::resolve(
            mode, settings, {kRewrite, kSpeech}, "default-speech", "default-rewrite", store.loader());

        const Expected& e = c.expected;
        EXPECT_EQ(route.settings.speechProvider, e.speechProvider) << c.what;
        EXPECT_EQ(route.settings.speechEndpoint, e.speechEndpoint) << c.what;
        EXPECT_EQ(route.settings.speechModel, e.speechModel) << c.what;
        EXPECT_EQ(route.settings.localModel, e.localModel) << c.what;
        EXPECT_EQ(route.settings.rewriteEndpoint, e.rewriteEndpoint) << c.what;
        EXPECT_EQ(route.settings.rewriteModel, e.rewriteModel) << c.what;
        EXPECT_EQ(route.speechKey, e.speechKey) << c.what;
        EXPECT_EQ(route.rewriteKey, e.rewriteKey) << c.what;

        // Nothing else in the settings moves.
        AppSettings rest = route.settings;
        rest.speechProvider = settings.speechProvider;
        rest.speechEndpoint = settings.speechEndpoint;
        rest.speechModel = settings.speechModel;
        rest.localModel = settings.localModel;
        rest.rewriteEndpoint = settings.rewriteEndpoint;
        rest.rewriteModel = settings.rewriteModel;
        EXPECT_EQ(rest, settings) << c.what;
        // Keys are read only for the mode's own connections, under their accounts.
        std::vector<std::string> asked;
        if (c.speechConnection)
            asked.push_back(kSpeech.keychainAccount());
        if (c.rewriteConnection)
            asked.push_back(kRewrite.keychainAccount());
        EXPECT_EQ(store.asked, asked) << c.what;
    }
}

TEST(ModeProviderRouting, AConnectionWithoutAStoredKeyRoutesWithAnEmptyKeyNotTheDefault) {
    platform::MemorySecretStore secrets;
    const KeychainService keychain(secrets);
    keychain.save("claude-key", kRewrite.keychainAccount());
    // A key stored for the same connection under another origin is not reachable.
    ProviderConnection movedSpeech = kSpeech;
    movedSpeech.endpoint = "https://api.groq.com:8443/openai/v1/audio/transcriptions";
    keychain.save("stale-groq-key", movedSpeech.keychainAccount());

    DictationMode mode;
    mode.speechConnectionID = kSpeechId;
    mode.rewriteConnectionID = kRewriteId;
    const auto route = ModeProviderRouting::resolve(
        mode, baseSettings(), {kSpeech, kRewrite}, "default-speech", "default-rewrite",
        [&](const std::string& account) { return keychain.load(account); });
    EXPECT_EQ(route.speechKey, "");
    EXPECT_EQ(route.rewriteKey, "claude-key");
}

TEST(ModeProviderRouting, TakesTheFirstConnectionOfTheRightPurposeWithTheId) {
    const ProviderConnection sameIdRewrite{kSpeechId, "Shadow", "rewrite", "https://rewrite.example/v1", "r"};
    const ProviderConnection first{kSpeechId, "First", "speech", "https://first.example/v1", "first-model"};
    const ProviderConnection second{kSpeechId, "Second", "speech", "https://second.example/v1",
                                    "second-model"};
    DictationMode mode;
    mode.speechConnectionID = kSpeechId;
    KeyStore store;
    const auto route = ModeProviderRouting::resolve(mode, baseSettings(), {sameIdRewrite, first, second}, "",
                                                    "", store.loader());
    EXPECT_EQ(route.settings.speechEndpoint, "https://first.example/v1");
    EXPECT_EQ(route.settings.speechModel, "first-model");
    EXPECT_EQ(store.asked, std::vector<std::string>{first.keychainAccount()});
}

TEST(ModeProviderRouting, FailuresStopRoutingWithTheirMessage) {
    const std::string speechMissing = "AppError: The speech connection selected by this mode is missing. "
                                      "Choose another connection in Modes.";
    const std::string rewriteMissing = "AppError: The language connection selected by this mode is missing. "
                                       "Choose another connection in Modes.";
    const std::string invalid =
        "AppError: Give this connection a name, supported purpose, endpoint and model.";
    const std::string refused =
        "ProviderError: Use an HTTPS endpoint, or HTTP on localhost for a local model server.";
    const ProviderConnection blankModelSpeech{kSpeechId, "Groq", "speech", kSpeech.endpoint, "  "};
    const ProviderConnection plainHttpRewrite{kRewriteId, "LAN", "rewrite", "http://10.0.0.5:11434/v1",
                                              "llama"};
    struct Case {
        std::string what;
        std::optional<platform::Uuid> speechId;
        std::optional<platform::Uuid> rewriteId;
        std::vector<ProviderConnection> connections;
        std::string expected;
        std::vector<std::string> asked; // accounts read before the failure
    };
    const std::vector<Case> cases = {
        {"speech id not in the list", kAbsentId, std::nullopt, {kSpeech, kRewrite}, speechMissing, {}},
        {"speech id of a rewrite connection",
         kRewriteId,
         std::nullopt,
         {kSpeech, kRewrite},
         speechMissing,
         {}},
        {"no connections at all", kSpeechId, std::nullopt, {}, speechMissing, {}},
        {"rewrite id not in the list", std::nullopt, kAbsentId, {kSpeech, kRewrite}, rewriteMissing, {}},
        {"rewrite id of a speech connection",
         std::nullopt,
         kSpeechId,
         {kSpeech, kRewrite},
         rewriteMissing,
         {}},
        {"both missing: speech first", kAbsentId, kAbsentId, {kSpeech, kRewrite}, speechMissing, {}},
        {"speech missing stops before a good rewrite",
         kAbsentId,
         kRewriteId,
         {kSpeech, kRewrite},
         speechMissing,
         {}},
        {"invalid speech connection", kSpeechId, kRewriteId, {blankModelSpeech, kRewrite}, invalid, {}},
        {"rewrite refused by the endpoint policy after speech",
         kSpeechId,
         kRewriteId,
         {kSpeech, plainHttpRewrite},
         refused,
         {kSpeech.keychainAccount()}},
    };
    for (const auto& c : cases) {
        DictationMode mode;
        mode.speechConnectionID = c.speechId;
        mode.rewriteConnectionID = c.rewriteId;
        KeyStore store;
        std::string result;
        try {
            ModeProviderRouting::resolve(mode, baseSettings(), c.connections, "d", "d", store.loader());
            result = "no error";
        } catch (const AppError& error) {
            result = "AppError: " + std::string(error.what());
        } catch (const ProviderError& error) {
            result = "ProviderError: " + std::string(error.what());
        }
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(store.asked, c.asked) << c.what;
    }
}

TEST(ModeProviderRouting, AFailingKeyReadPassesThroughAndStopsRouting) {
    platform::MemorySecretStore secrets;
    secrets.failLookups(platform::secret_status::kFailed);
    const KeychainService keychain(secrets);
    DictationMode mode;
    mode.speechConnectionID = kSpeechId;
    mode.rewriteConnectionID = kRewriteId;
    std::vector<std::string> asked;
    try {
        ModeProviderRouting::resolve(mode, baseSettings(), {kSpeech, kRewrite}, "", "",
                                     [&](const std::string& account) {
                                         asked.push_back(account);
                                         return keychain.load(account);
                                     });
        ADD_FAILURE() << "expected the key read to fail";
    } catch (const ProviderError& error) {
        std::string expected;
        try {
            keychain.load("any");
        } catch (const ProviderError& direct) {
            expected = direct.what();
        }
        EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_EQ(asked, std::vector<std::string>{kSpeech.keychainAccount()});
}

TEST(ModeProviderRouting, DefaultAccountsBindTheSettingsKeysToTheirOrigin) {
    struct Case {
        std::string endpoint;
        std::string speechAccount;
        std::string rewriteAccount;
    } cases[] = {
        {"https://api.openai.com/v1/audio/transcriptions",
         "default-speech-8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c",
         "default-rewrite-8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c"},
        {"http://LOCALHOST:8080/v1/chat/completions",
         "default-speech-a76d8c3e94eba61fc46b5cc05fc51e5f6df1d0f46d901d32e9c27bb251f155ae",
         "default-rewrite-a76d8c3e94eba61fc46b5cc05fc51e5f6df1d0f46d901d32e9c27bb251f155ae"},
        {"", "default-speech-956c4ae7a83a24e59e98fc57d0b3a1e24fd27280fc221a5d1ea3969c49f29bb6",
         "default-rewrite-956c4ae7a83a24e59e98fc57d0b3a1e24fd27280fc221a5d1ea3969c49f29bb6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModeProviderRouting::defaultSpeechKeychainAccount(c.endpoint), c.speechAccount)
            << c.endpoint;
        EXPECT_EQ(ModeProviderRouting::defaultRewriteKeychainAccount(c.endpoint), c.rewriteAccount)
            << c.endpoint;
    }
}

} // namespace
} // namespace vellorquin
