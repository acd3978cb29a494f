#pragma once

#include "platform/secret_store.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// An in-process store for tests, with optional failures to inject.
class MemorySecretStore final : public SecretStore {
public:
    int lookup(std::string_view service, std::string_view account, std::string& data) override;
    int store(std::string_view service, std::string_view account, std::string_view data) override;
    int remove(std::string_view service, std::string_view account) override;

    // Every following operation of that kind answers this status instead (kSuccess clears it).
    void failLookups(int status);
    void failStores(int status);
    void failRemoves(int status);

    std::size_t itemCount() const;
    // How many lookups have been answered, so that a test can tell when another thread has asked.
    std::size_t lookupCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
    std::size_t lookups_ = 0;
    int lookupStatus_ = secret_status::kSuccess;
    int storeStatus_ = secret_status::kSuccess;
    int removeStatus_ = secret_status::kSuccess;
};

} // namespace platform
