#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/platform_words.h"
#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "app/library/provider_key.h"
#include "platform/url.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace vellorquin {
namespace {

// A text that does not parse as a URL is refused like any other endpoint outside the policy.
void validateEndpoint(std::string_view endpoint) {
    const auto url = platform::Url::parse(endpoint);
    if (!url)
        throw ProviderError(std::string(ProviderHTTP::kEndpointRefused));
    ProviderHTTP::validate(*url);
}

// What saving one provider key did in the keyring: an empty field removes the stored key, if there is one.
enum class KeyChange { saved, removed, none };

KeyChange saveOrRemove(const KeychainService& keychain, const std::string& key, const std::string& account) {
    if (key.empty())
        return keychain.remove(account) ? KeyChange::removed : KeyChange::none;
    keychain.save(key, account);
    return KeyChange::saved;
}

// What saving one key did, in lower case: `key` is "speech" or "language".
std::string keyChangeClause(KeyChange change, std::string_view key) {
    const std::string keyring(platform_words::kKeychain);
    switch (change) {
    case KeyChange::saved:
        return std::string(key) + " API key saved in " + keyring;
    case KeyChange::removed:
        return std::string(key) + " API key removed from " + keyring;
    case KeyChange::none:
        break;
    }
    return "no " + std::string(key) + " API key entered";
}

std::string capitalised(std::string text) {
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

// What "Save providers" says it did with the speech and the language key.
std::string keysSavedMessage(KeyChange speech, KeyChange rewrite) {
    const std::string keyring(platform_words::kKeychain);
    if (speech == rewrite) {
        switch (speech) {
        case KeyChange::saved:
            return "API keys saved in " + keyring + " for these provider origins";
        case KeyChange::removed:
            return "API keys removed from " + keyring + " for these provider origins";
        case KeyChange::none:
            return "No API keys entered; none are stored in " + keyring + " for these provider origins";
        }
    }
    return capitalised(keyChangeClause(speech, "speech") + "; " + keyChangeClause(rewrite, "language"));
}

} // namespace

std::string AppStore::currentSpeechAccount() const {
    return ModeProviderRouting::defaultSpeechKeychainAccount(library_.settings.speechEndpoint);
}

std::string AppStore::currentRewriteAccount() const {
    return ModeProviderRouting::defaultRewriteKeychainAccount(library_.settings.rewriteEndpoint);
}

void AppStore::loadKeys() {
    speechCredentialAccount_ = currentSpeechAccount();
    rewriteCredentialAccount_ = currentRewriteAccount();
    const auto loadOrEmpty = [this](const std::string& account) {
        try {
            return keychain_.load(account);
        } catch (const std::exception&) {
            return std::string();
        }
    };
    storedSpeechKey_ = loadOrEmpty(speechCredentialAccount_);
    storedRewriteKey_ = loadOrEmpty(rewriteCredentialAccount_);
    setSpeechKey(storedSpeechKey_);
    setRewriteKey(storedRewriteKey_);
}

void AppStore::saveKeys() {
    try {
        validateEndpoint(library_.settings.speechEndpoint);
        validateEndpoint(library_.settings.rewriteEndpoint);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    if (speechCredentialAccount_ != currentSpeechAccount() ||
        rewriteCredentialAccount_ != currentRewriteAccount()) {
        loadKeys();
        setError("Provider host changed. Enter the keys for these endpoints, then save again.");
        return;
    }
    std::optional<KeyChange> speechChange;
    try {
        const std::string speech = checkedProviderKey(speechKey_);
        const std::string rewrite = checkedProviderKey(rewriteKey_);
        speechChange = saveOrRemove(keychain_, speech, speechCredentialAccount_);
        storedSpeechKey_ = speech;
        const KeyChange rewriteChange = saveOrRemove(keychain_, rewrite, rewriteCredentialAccount_);
        storedRewriteKey_ = rewrite;
        setSpeechKey(speech);
        setRewriteKey(rewrite);
        setStatus(keysSavedMessage(*speechChange, rewriteChange));
    } catch (const std::exception& failure) {
        // The language key failed after the speech key was stored or removed: the status says what changed.
        if (speechChange && *speechChange != KeyChange::none)
            setStatus(capitalised(keyChangeClause(*speechChange, "speech")));
        setError(failure.what());
    }
}

void AppStore::saveConnection(const ProviderConnection& connection, const std::string& key) {
    try {
        connection.validate();
        const std::string stored = checkedProviderKey(key);
        if (!stored.empty())
            keychain_.save(stored, connection.keychainAccount());
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    saveLibrary([this, said = status_](bool saved) {
        if (saved)
            setStatusAfterSave(said, "Provider connection saved");
    });
}

void AppStore::clearConnectionKey(const ProviderConnection& connection) {
    try {
        keychain_.remove(connection.keychainAccount());
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    setStatus("Connection key removed");
}

void AppStore::removeConnection(const ProviderConnection& connection) {
    if (busy())
        return;
    // Read before the connection goes: `connection` may be the library's own element.
    const ProviderConnection removed = connection;
    const std::vector<ProviderConnection> before = library_.connections;
    updateLibrary([&removed](LibraryState& library) {
        std::erase_if(library.connections, [&](const ProviderConnection& c) { return c.id == removed.id; });
    });
    // Its key goes only once the library without it is on disk; a removal whose save failed for good puts
    // back what it removed, and connections changed meanwhile stay. One the store keeps to save again stays,
    // and the key goes once the retried save has written the library without it.
    const auto restore = [removal = ListChange(before, library_.connections)](LibraryState& library) {
        removal.undo(library.connections);
    };
    const auto ended = [this, removed, restore](bool saved) {
        if (saved) {
            refreshLocalWhisperWarmth(false);
            clearConnectionKey(removed);
            return;
        }
        const auto landed = [this, removed](const LibraryState& written) {
            if (std::ranges::none_of(written.connections,
                                     [&removed](const ProviderConnection& c) { return c.id == removed.id; }))
                clearConnectionKey(removed);
        };
        if (changeNotSaved(restore, landed))
            refreshLocalWhisperWarmth(false);
    };
    if (!persist(library_, ended))
        updateLibrary(restore);
}

} // namespace vellorquin
