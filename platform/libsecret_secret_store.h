#pragma once

#include "platform/secret_store.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
class LibsecretSecretStore final : public SecretStore {
public:
    // `collection` is a libsecret collection alias or path; the default collection when empty.
    explicit LibsecretSecretStore(std::string collection = {});

    int lookup(std::string_view service, std::string_view account, std::string& data,
               UnlockPrompt prompt) override;
    // Storing into a locked collection asks to unlock it; after stopPrompting() it fails as kUserCanceled.
    int store(std::string_view service, std::string_view account, std::string_view data) override;
    int remove(std::string_view service, std::string_view account) override;
    std::shared_ptr<void> watchUnlocks(std::function<void()> unlocked) override;
    void stopPrompting() override;

private:
    struct Prompts; // whether calls may ask, and those that wait on a prompt
    std::string collection_;
    std::shared_ptr<Prompts> prompts_;
};

} // namespace platform
