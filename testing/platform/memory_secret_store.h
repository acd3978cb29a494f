#pragma once

#include "platform/secret_store.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// An in-process store for tests, with optional failures to inject.
class MemorySecretStore final : public SecretStore {
public:
    // Answers the same whether it may prompt or not: there is no prompt here.
    int lookup(std::string_view service, std::string_view account, std::string& data,
               UnlockPrompt prompt) override;
    int store(std::string_view service, std::string_view account, std::string_view data) override;
    int remove(std::string_view service, std::string_view account) override;
    // `unlocked` is called by unlock(), on the caller's thread, while the returned watch is held.
    std::shared_ptr<void> watchUnlocks(std::function<void()> unlocked) override;
    // As the desktop's keyring: from now on every store fails as kUserCanceled (storing may ask to unlock);
    // lookups answer as before, there being no prompt here.
    void stopPrompting() override;

    // Every following operation of that kind answers this status instead (kSuccess clears it).
    void failLookups(int status);
    void failStores(int status);
    void failRemoves(int status);

    // The keyring comes back, as an unlock does: lookups answer again (failLookups(kSuccess)) and every
    // watch of unlocks is told.
    void unlock();

    std::size_t itemCount() const;
    // How many lookups and stores were asked of it since stopPrompting().
    std::size_t askedOncePromptsStopped() const;
    // From now until releaseLookups(), a lookup from any thread but the caller's is answered and then waits
    // before it returns: a test can act while another thread has asked but not yet learnt the answer.
    void holdLookups();
    void releaseLookups();
    // How many lookups are waiting to return.
    std::size_t heldLookups() const;

private:
    // What a lookup answers now; the caller holds mutex_.
    int answer(std::string_view service, std::string_view account, std::string& data) const;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
    std::optional<std::thread::id> holder_; // the thread whose lookups are not held
    std::size_t held_ = 0;
    int lookupStatus_ = secret_status::kSuccess;
    int storeStatus_ = secret_status::kSuccess;
    int removeStatus_ = secret_status::kSuccess;
    bool promptsStopped_ = false;
    std::size_t askedOnceStopped_ = 0;
    std::vector<std::weak_ptr<std::function<void()>>> watches_;
};

} // namespace platform
