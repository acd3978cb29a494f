#include "testing/platform/memory_secret_store.h"

namespace platform {

int MemorySecretStore::lookup(std::string_view service, std::string_view account, std::string& data,
                              UnlockPrompt) {
    std::unique_lock lock(mutex_);
    if (promptsStopped_)
        ++askedOnceStopped_;
    const int status = answer(service, account, data);
    if (holder_ && *holder_ != std::this_thread::get_id()) {
        ++held_;
        released_.wait(lock, [this] { return !holder_; });
        --held_;
    }
    return status;
}

int MemorySecretStore::answer(std::string_view service, std::string_view account, std::string& data) const {
    if (lookupStatus_ != secret_status::kSuccess)
        return lookupStatus_;
    auto it = items_.find(std::pair(std::string(service), std::string(account)));
    if (it == items_.end())
        return secret_status::kItemNotFound;
    data = it->second;
    return secret_status::kSuccess;
}

int MemorySecretStore::store(std::string_view service, std::string_view account, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (promptsStopped_) {
        ++askedOnceStopped_;
        return secret_status::kUserCanceled;
    }
    if (storeStatus_ != secret_status::kSuccess)
        return storeStatus_;
    items_[std::pair(std::string(service), std::string(account))] = std::string(data);
    return secret_status::kSuccess;
}

int MemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (removeStatus_ != secret_status::kSuccess)
        return removeStatus_;
    return items_.erase(std::pair(std::string(service), std::string(account))) > 0
               ? secret_status::kSuccess
               : secret_status::kItemNotFound;
}

std::shared_ptr<void> MemorySecretStore::watchUnlocks(std::function<void()> unlocked) {
    auto watch = std::make_shared<std::function<void()>>(std::move(unlocked));
    std::lock_guard lock(mutex_);
    watches_.push_back(watch);
    return watch;
}

void MemorySecretStore::stopPrompting() {
    std::lock_guard lock(mutex_);
    promptsStopped_ = true;
}

void MemorySecretStore::unlock() {
    std::vector<std::shared_ptr<std::function<void()>>> told;
    {
        std::lock_guard lock(mutex_);
        lookupStatus_ = secret_status::kSuccess;
        std::erase_if(watches_, [](const auto& watch) { return watch.expired(); });
        for (const auto& watch : watches_)
            if (auto held = watch.lock())
                told.push_back(std::move(held));
    }
    for (const auto& unlocked : told)
        (*unlocked)();
}

void MemorySecretStore::failLookups(int status) {
    std::lock_guard lock(mutex_);
    lookupStatus_ = status;
}

void MemorySecretStore::failStores(int status) {
    std::lock_guard lock(mutex_);
    storeStatus_ = status;
}

void MemorySecretStore::failRemoves(int status) {
    std::lock_guard lock(mutex_);
    removeStatus_ = status;
}

std::size_t MemorySecretStore::askedOncePromptsStopped() const {
    std::lock_guard lock(mutex_);
    return askedOnceStopped_;
}

std::size_t MemorySecretStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void MemorySecretStore::holdLookups() {
    std::lock_guard lock(mutex_);
    holder_ = std::this_thread::get_id();
}

void MemorySecretStore::releaseLookups() {
    std::lock_guard lock(mutex_);
    holder_.reset();
    released_.notify_all();
}

std::size_t MemorySecretStore::heldLookups() const {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace platform
