#pragma once

#include "platform/secret_store.h"

#include <string>
#include <string_view>

namespace platform {

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
class LibsecretSecretStore final : public SecretStore {
public:
    // `collection` is a libsecret collection alias or path; the default collection when empty.
    explicit LibsecretSecretStore(std::string collection = {});

    int lookup(std::string_view service, std::string_view account, std::string& data) override;
    int store(std::string_view service, std::string_view account, std::string_view data) override;
    int remove(std::string_view service, std::string_view account) override;

private:
    std::string collection_;
};

} // namespace platform
