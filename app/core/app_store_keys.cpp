#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/platform_words.h"
#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "app/library/provider_key.h"
#include "platform/url.h"

#include <algorithm>

namespace vellorquin {
namespace {

// A text that does not parse as a URL is refused like any other endpoint outside the policy.
void validateEndpoint(std::string_view endpoint) {
    const auto url = platform::Url::parse(endpoint);
    if (!url)
        throw ProviderError(std::string(ProviderHTTP::kEndpointRefused));
    ProviderHTTP::validate(*url);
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
    setSpeechKey(loadOrEmpty(speechCredentialAccount_));
    setRewriteKey(loadOrEmpty(rewriteCredentialAccount_));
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
    try {
        const std::string speech = checkedProviderKey(speechKey_);
        const std::string rewrite = checkedProviderKey(rewriteKey_);
        keychain_.save(speech, speechCredentialAccount_);
        keychain_.save(rewrite, rewriteCredentialAccount_);
        setSpeechKey(speech);
        setRewriteKey(rewrite);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    setStatus("API keys saved in " + std::string(platform_words::kKeychain) + " for these provider origins");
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
    // Its key goes only once the library without it is on disk; a removal that could not be saved puts back
    // what it removed, and connections changed meanwhile stay.
    const auto restore = [removal = ListChange(before, library_.connections)](LibraryState& library) {
        removal.undo(library.connections);
    };
    const auto ended = [this, removed, restore](bool saved) {
        if (!saved)
            return undoUnsaved(restore);
        refreshLocalWhisperWarmth(false);
        clearConnectionKey(removed);
    };
    if (!persist(library_, ended))
        updateLibrary(restore);
}

} // namespace vellorquin
