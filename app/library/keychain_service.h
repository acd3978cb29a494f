#pragma once

#include "platform/secret_store.h"

#include <string>
#include <string_view>

namespace vellorquin {

// Keeps the application's secrets (provider API keys, the library key) out of the library document: each is
// one text in the secret store, under one fixed service name and an account chosen by the caller.
class KeychainService {
public:
    static constexpr std::string_view kService = "com.vellorquin.credentials";

    explicit KeychainService(platform::SecretStore& store) : store_(store) {}

    // The stored text, or "" when no item exists. Throws ProviderError for any other status, or when the
    // stored bytes are not UTF-8 text (status 0). A locked keyring is asked to unlock only when `prompt`
    // allows.
    std::string load(std::string_view account,
                     platform::UnlockPrompt prompt = platform::UnlockPrompt::allowed) const;
    // Stores a non-empty text; an empty text removes the item instead.
    void save(std::string_view value, std::string_view account) const;
    // Removes the item and says whether there was one; a missing item is not an error.
    bool remove(std::string_view account) const;

private:
    platform::SecretStore& store_;
};

} // namespace vellorquin
