#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/library/provider_credential_identity.h"
#include "app/library/provider_key.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

class AppStoreKeys : public AppStoreFixture {
protected:
    static std::string speechAccount(std::string_view endpoint) {
        return "default-speech-" + ProviderCredentialIdentity::originHash(endpoint);
    }
    static std::string rewriteAccount(std::string_view endpoint) {
        return "default-rewrite-" + ProviderCredentialIdentity::originHash(endpoint);
    }
    static ProviderConnection connection(const char* kind,
                                         const char* endpoint = "https://api.example.com/v1") {
        ProviderConnection c;
        c.name = "Example";
        c.kind = kind;
        c.endpoint = endpoint;
        c.model = "model-1";
        return c;
    }
    void setEndpoints(AppStore& s, std::string speech, std::string rewrite) {
        s.updateLibrary([&](LibraryState& library) {
            library.settings.speechEndpoint = speech;
            library.settings.rewriteEndpoint = rewrite;
        });
    }
};

TEST_F(AppStoreKeys, LoadsTheKeysOfTheCurrentOrigins) {
    const AppSettings defaults;
    keychain.save("sk-speech", speechAccount(defaults.speechEndpoint));
    keychain.save("sk-other-host", speechAccount("https://api.groq.com/openai/v1/audio/transcriptions"));
    AppStore& s = start();
    EXPECT_EQ(s.speechKey(), "sk-speech");
    EXPECT_EQ(s.rewriteKey(), "");
    EXPECT_EQ(s.speechCredentialAccount(), speechAccount(defaults.speechEndpoint));
    EXPECT_EQ(s.rewriteCredentialAccount(), rewriteAccount(defaults.rewriteEndpoint));

    setEndpoints(s, "https://api.groq.com/openai/v1/audio/transcriptions", defaults.rewriteEndpoint);
    s.loadKeys();
    EXPECT_EQ(s.speechKey(), "sk-other-host");

    secrets->failLookups(platform::secret_status::kInteractionNotAllowed);
    s.loadKeys();
    EXPECT_EQ(s.speechKey(), "") << "a keyring that cannot be read gives empty keys";
    EXPECT_FALSE(s.error().has_value());
}

TEST_F(AppStoreKeys, EditingAnEndpointsPathKeepsItsKey) {
    AppStore& s = start();
    s.setSpeechKey("sk-speech");
    s.setRewriteKey("sk-rewrite");
    setEndpoints(s, "https://api.openai.com/v2/other/path", "http://localhost:11434/api/chat");
    s.saveKeys();
    EXPECT_FALSE(s.error().has_value()) << *s.error();
    EXPECT_EQ(s.status(), "API keys saved in keyring for these provider origins");
    EXPECT_EQ(keychain.load(speechAccount("https://api.openai.com")), "sk-speech");
    EXPECT_EQ(keychain.load(rewriteAccount("http://localhost:11434")), "sk-rewrite");
}

TEST_F(AppStoreKeys, ChangingAnEndpointsHostNeverCarriesTheKeyOver) {
    keychain.save("sk-stored-for-new-host", rewriteAccount("https://api.anthropic.com/v1/messages"));
    AppStore& s = start();
    s.setRewriteKey("sk-typed-for-old-host");
    setEndpoints(s, AppSettings{}.speechEndpoint, "https://api.anthropic.com/v1/messages");
    s.saveKeys();
    EXPECT_EQ(s.error(), "Provider host changed. Enter the keys for these endpoints, then save again.");
    EXPECT_EQ(s.rewriteKey(), "sk-stored-for-new-host") << "the typed key is discarded";
    EXPECT_EQ(keychain.load(rewriteAccount("http://localhost:11434")), "") << "nothing was written";

    s.setRewriteKey("sk-new");
    s.saveKeys();
    EXPECT_EQ(s.status(), "No speech API key entered; language API key saved in keyring");
    EXPECT_EQ(keychain.load(rewriteAccount("https://api.anthropic.com")), "sk-new");
}

TEST_F(AppStoreKeys, SavingKeysChecksTheEndpointsAndReportsKeyringFailures) {
    keychain.save("sk-old", speechAccount(AppSettings{}.speechEndpoint));
    AppStore& s = start();
    s.setSpeechKey("");
    s.saveKeys();
    EXPECT_EQ(keychain.load(speechAccount(AppSettings{}.speechEndpoint)), "")
        << "an empty key removes the item";

    struct Case {
        const char* name;
        std::string speech;
        std::string rewrite;
    } refused[] = {
        {"plain HTTP to another host", "http://api.example.com/v1", AppSettings{}.rewriteEndpoint},
        {"not a URL", AppSettings{}.speechEndpoint, "not a url"},
        {"user information", "https://user:pw@api.example.com/v1", AppSettings{}.rewriteEndpoint},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        setEndpoints(s, c.speech, c.rewrite);
        s.setSpeechKey("sk-never-saved");
        s.saveKeys();
        EXPECT_EQ(s.error(), "Use an HTTPS endpoint, or HTTP on localhost for a local model server.");
        EXPECT_EQ(secrets->itemCount(), 0u);
    }

    setEndpoints(s, AppSettings{}.speechEndpoint, AppSettings{}.rewriteEndpoint);
    s.setSpeechKey("sk-speech");
    secrets->failStores(platform::secret_status::kInteractionNotAllowed);
    s.saveKeys();
    EXPECT_EQ(s.error(), "Could not save the API key to keyring (-25308).");
}

// The status says what each key became: stored, removed, or nothing to store; a keyring failure keeps the
// claim to what happened before it.
TEST_F(AppStoreKeys, SavingKeysSaysWhatWasSavedAndWhatWasRemoved) {
    const AppSettings defaults;
    const std::string speechItem = speechAccount(defaults.speechEndpoint);
    const std::string rewriteItem = rewriteAccount(defaults.rewriteEndpoint);
    constexpr int kLocked = platform::secret_status::kInteractionNotAllowed;
    const std::string unchanged = "the status before";
    struct Case {
        const char* name;
        std::string storedSpeech, storedRewrite; // in the keyring before ("" none)
        std::string typedSpeech, typedRewrite;
        int storeStatus, removeStatus;
        std::string status;
        std::optional<std::string> error;
        std::string speechAfter, rewriteAfter; // in the keyring after
    };
    const Case cases[] = {
        {"both keys typed", "", "sk-old", "sk-speech", "sk-rewrite", 0, 0,
         "API keys saved in keyring for these provider origins", std::nullopt, "sk-speech", "sk-rewrite"},
        {"nothing typed, nothing stored", "", "", "", "", 0, 0,
         "No API keys entered; none are stored in keyring for these provider origins", std::nullopt, "", ""},
        {"both fields emptied", "sk-speech", "sk-rewrite", "", "", 0, 0,
         "API keys removed from keyring for these provider origins", std::nullopt, "", ""},
        {"speech typed, language emptied", "", "sk-rewrite", "sk-speech", "", 0, 0,
         "Speech API key saved in keyring; language API key removed from keyring", std::nullopt, "sk-speech",
         ""},
        {"only the language key typed", "", "", "", "sk-rewrite", 0, 0,
         "No speech API key entered; language API key saved in keyring", std::nullopt, "", "sk-rewrite"},
        {"speech emptied, no language key", "sk-speech", "", "", "", 0, 0,
         "Speech API key removed from keyring; no language API key entered", std::nullopt, "", ""},
        {"a locked keyring refuses the speech key", "sk-old", "sk-rewrite", "sk-speech", "", kLocked, 0,
         unchanged, "Could not save the API key to keyring (-25308).", "sk-old", "sk-rewrite"},
        {"the speech key removed, the language key refused", "sk-speech", "", "", "sk-rewrite", kLocked, 0,
         "Speech API key removed from keyring", "Could not save the API key to keyring (-25308).", "", ""},
        {"removals refused", "sk-speech", "sk-rewrite", "", "", 0, kLocked, unchanged,
         "Could not remove the API key (-25308).", "sk-speech", "sk-rewrite"},
    };
    AppStore& s = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets->failStores(platform::secret_status::kSuccess);
        secrets->failRemoves(platform::secret_status::kSuccess);
        keychain.save(c.storedSpeech, speechItem);
        keychain.save(c.storedRewrite, rewriteItem);
        s.setStatus(unchanged);
        s.setError(std::nullopt);
        s.setSpeechKey(c.typedSpeech);
        s.setRewriteKey(c.typedRewrite);
        secrets->failStores(c.storeStatus);
        secrets->failRemoves(c.removeStatus);
        s.saveKeys();
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(s.error(), c.error);
        secrets->failStores(platform::secret_status::kSuccess);
        secrets->failRemoves(platform::secret_status::kSuccess);
        EXPECT_EQ(keychain.load(speechItem), c.speechAfter);
        EXPECT_EQ(keychain.load(rewriteItem), c.rewriteAfter);
    }
}

TEST_F(AppStoreKeys, ConnectionsAreSavedWithTheirKeys) {
    AppStore& s = start();
    ProviderConnection speech = connection("speech");
    s.updateLibrary([&](LibraryState& library) { library.connections.push_back(speech); });
    breakWriting();
    s.saveConnection(speech, "sk-connection");
    queue.runUntilIdle();
    EXPECT_NE(s.status(), "Provider connection saved") << "said only of a save that happened";
    repairWriting();
    s.saveConnection(speech, "sk-connection");
    queue.runUntilIdle();
    EXPECT_EQ(s.status(), "Provider connection saved");
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "sk-connection");
    EXPECT_EQ(savedLibrary().connections, std::vector<ProviderConnection>{speech});

    speech.model = "model-2";
    s.updateLibrary([&](LibraryState& library) { library.connections[0] = speech; });
    s.saveConnection(speech, "");
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "sk-connection")
        << "an empty key keeps the stored one";
    EXPECT_EQ(savedLibrary().connections[0].model, "model-2");

    ProviderConnection invalid = connection("speech");
    invalid.name = "  ";
    s.updateLibrary([&](LibraryState& library) { library.connections.push_back(invalid); });
    s.saveConnection(invalid, "sk-never");
    EXPECT_EQ(s.error(), "Give this connection a name, supported purpose, endpoint and model.");
    EXPECT_EQ(keychain.load(invalid.keychainAccount()), "");
    EXPECT_EQ(savedLibrary().connections.size(), 1u) << "nothing was saved";

    s.clearConnectionKey(speech);
    EXPECT_EQ(s.status(), "Connection key removed");
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "");
}

TEST_F(AppStoreKeys, AConnectionKeyIsTrimmedAndOneWithWhiteSpaceInsideIsRefused) {
    AppStore& s = start();
    const ProviderConnection speech = connection("speech");
    s.updateLibrary([&](LibraryState& library) { library.connections = {speech}; });
    s.saveConnection(speech, "  sk-pasted\r\n");
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "sk-pasted");

    s.saveConnection(speech, "sk-two words");
    EXPECT_EQ(s.error(), kProviderKeyRefused);
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "sk-pasted") << "the stored key is kept";
    s.setError(std::nullopt);
    s.saveConnection(speech, "sk-\x1b[0m");
    EXPECT_EQ(s.error(), kProviderKeyRefused);
    EXPECT_EQ(keychain.load(speech.keychainAccount()), "sk-pasted");
}

TEST_F(AppStoreKeys, DefaultKeysAreTrimmedAndOnesWithWhiteSpaceInsideAreRefused) {
    const AppSettings defaults;
    AppStore& s = start();
    s.setSpeechKey("sk-speech\n");
    s.setRewriteKey(" sk-rewrite ");
    s.saveKeys();
    EXPECT_EQ(keychain.load(speechAccount(defaults.speechEndpoint)), "sk-speech");
    EXPECT_EQ(keychain.load(rewriteAccount(defaults.rewriteEndpoint)), "sk-rewrite");
    EXPECT_EQ(s.speechKey(), "sk-speech") << "the field shows what was stored";

    s.setSpeechKey("sk-new");
    s.setRewriteKey("sk-re write");
    s.saveKeys();
    EXPECT_EQ(s.error(), kProviderKeyRefused);
    EXPECT_EQ(keychain.load(speechAccount(defaults.speechEndpoint)), "sk-speech") << "nothing is stored";
    EXPECT_EQ(keychain.load(rewriteAccount(defaults.rewriteEndpoint)), "sk-rewrite");
    EXPECT_EQ(s.rewriteKey(), "sk-re write") << "the typed text stays for correction";
}

TEST_F(AppStoreKeys, RemovingAConnectionSavesTheListAndDropsItsKey) {
    AppStore& s = start();
    const ProviderConnection kept = connection("rewrite");
    ProviderConnection removed = connection("speech");
    ProviderConnection twin = removed; // a hand-edited library may repeat an id
    twin.name = "Twin";
    s.updateLibrary([&](LibraryState& library) {
        library.connections = {removed, kept, twin};
        library.modes.front().speechConnectionID = removed.id;
    });
    ASSERT_TRUE(s.persist(s.library()));
    keychain.save("sk-removed", removed.keychainAccount());

    s.setIsRecording(true);
    s.removeConnection(removed);
    EXPECT_EQ(s.library().connections.size(), 3u) << "nothing happens during a capture";
    EXPECT_FALSE(s.error().has_value());
    s.setIsRecording(false);

    s.removeConnection(removed);
    EXPECT_EQ(s.library().connections, std::vector<ProviderConnection>{kept});
    EXPECT_EQ(savedLibrary().connections, std::vector<ProviderConnection>{kept});
    EXPECT_EQ(savedLibrary().modes.front().speechConnectionID, removed.id) << "modes keep the id";
    EXPECT_EQ(keychain.load(removed.keychainAccount()), "");
    EXPECT_EQ(s.status(), "Connection key removed");

    keychain.save("sk-kept", kept.keychainAccount());
    AppStoreTestPeer::setLibraryWritable(s, false);
    s.removeConnection(kept);
    EXPECT_EQ(s.library().connections, std::vector<ProviderConnection>{kept})
        << "restored after a refused save";
    EXPECT_EQ(keychain.load(kept.keychainAccount()), "sk-kept");

    AppStoreTestPeer::setLibraryWritable(s, true);
    breakWriting();
    s.removeConnection(kept);
    EXPECT_EQ(keychain.load(kept.keychainAccount()), "sk-kept") << "kept until the removal is on disk";
    queue.runUntilIdle();
    EXPECT_EQ(s.library().connections, std::vector<ProviderConnection>{kept})
        << "restored after a failed write";
    EXPECT_EQ(keychain.load(kept.keychainAccount()), "sk-kept");
}

TEST_F(AppStoreKeys, ProviderRouteUsesTheModesConnectionsAndTheAccountRule) {
    AppStore& s = start();
    const ProviderConnection rewrite = connection("rewrite", "https://llm.example.com/v1/chat");
    const ProviderConnection speech = connection("speech", "https://speech.example.com/v1/audio");
    keychain.save("sk-llm", rewrite.keychainAccount());
    s.updateLibrary([&](LibraryState& library) { library.connections = {rewrite, speech}; });
    s.setSpeechKey("sk-default-speech");
    s.setRewriteKey("sk-default-rewrite");
    s.loadKeys(); // moves the accounts to the current endpoints and reads what is stored (nothing)
    s.setSpeechKey("sk-default-speech");

    DictationMode onlyRewrite = s.selectedMode();
    onlyRewrite.rewriteConnectionID = rewrite.id;
    const auto route = s.providerRoute(onlyRewrite);
    EXPECT_EQ(route.settings.speechEndpoint, AppSettings{}.speechEndpoint);
    EXPECT_EQ(route.speechKey, "sk-default-speech");
    EXPECT_EQ(route.settings.rewriteEndpoint, rewrite.endpoint);
    EXPECT_EQ(route.rewriteKey, "sk-llm");

    DictationMode withSpeech = s.selectedMode();
    withSpeech.speechConnectionID = speech.id;
    EXPECT_EQ(s.providerRoute(withSpeech).speechKey, "") << "a connection without a stored key";
    EXPECT_EQ(s.providerRoute(withSpeech).settings.speechProvider, "cloud");

    DictationMode wrongKind = s.selectedMode();
    wrongKind.speechConnectionID = rewrite.id;
    try {
        (void)s.providerRoute(wrongKind);
        ADD_FAILURE() << "a rewrite connection is no speech connection";
    } catch (const AppError& error) {
        EXPECT_STREQ(
            error.what(),
            "The speech connection selected by this mode is missing. Choose another connection in Modes.");
    }

    setEndpoints(s, "https://api.groq.com/openai/v1/audio/transcriptions", AppSettings{}.rewriteEndpoint);
    EXPECT_EQ(s.providerRoute(s.selectedMode()).speechKey, "")
        << "a key typed for another origin is never sent";
}

} // namespace
} // namespace vellorquin
