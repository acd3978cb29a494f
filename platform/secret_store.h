#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Status codes of secret-store operations. They follow the keychain's numbering so that the messages that
// quote them read the same on every desktop.
namespace secret_status {
inline constexpr int kSuccess = 0;
inline constexpr int kItemNotFound = -25300;
inline constexpr int kNotAvailable = -25291;          // no secret service can be reached
inline constexpr int kInteractionNotAllowed = -25308; // the keyring is locked
inline constexpr int kUserCanceled = -128;            // an unlock prompt was dismissed
inline constexpr int kFailed = -25293;                // any other refusal of the service
} // namespace secret_status

// Whether a lookup may ask the user to unlock a locked keyring. The desktop's unlock prompt keeps the call
// waiting until the user answers it; without it, a locked item answers kInteractionNotAllowed at once.
enum class UnlockPrompt { allowed, never };

// Generic-password items addressed by service and account. Secrets never go anywhere but the store:
// when no store can be reached the operation fails, it never falls back to a file.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // kSuccess with the item's bytes in `data`, kItemNotFound, or a failure status.
    virtual int lookup(std::string_view service, std::string_view account, std::string& data,
                       UnlockPrompt prompt) = 0;
    // Adds the item or replaces the value of the existing one.
    virtual int store(std::string_view service, std::string_view account, std::string_view data) = 0;
    // kSuccess, kItemNotFound or a failure status.
    virtual int remove(std::string_view service, std::string_view account) = 0;

    // Calls `unlocked` on a thread of the store's own whenever its items may have become readable (a
    // collection was unlocked, the service started), for as long as the returned handle is held; the watch is
    // in place when this returns. Null when nothing can be watched.
    virtual std::shared_ptr<void> watchUnlocks(std::function<void()> unlocked) = 0;
    // Ends the waits of calls on unlock prompts, which then fail as kUserCanceled (the prompts stay with the
    // user), and lets no later call ask: for a quit, which cannot wait for the user. Any thread.
    virtual void stopPrompting() = 0;
};

} // namespace platform
