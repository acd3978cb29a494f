#include "app/library/keychain_service.h"

#include "app/library/platform_words.h"
#include "app/library/provider_error.h"

#include <unicode/utf8.h>

namespace vellorquin {
namespace {

namespace status = platform::secret_status;

bool isUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string statusMessage(std::string_view prefix, int code) {
    return std::string(prefix) + " (" + std::to_string(code) + ").";
}

} // namespace

std::string KeychainService::load(std::string_view account, platform::UnlockPrompt prompt) const {
    std::string data;
    const int code = store_.lookup(kService, account, data, prompt);
    if (code == status::kItemNotFound)
        return {};
    if (code == status::kSuccess && isUtf8(data))
        return data;
    throw ProviderError(
        statusMessage("Could not read the API key from " + std::string(platform_words::kKeychain), code));
}

void KeychainService::save(std::string_view value, std::string_view account) const {
    if (value.empty()) {
        remove(account);
        return;
    }
    const int code = store_.store(kService, account, value);
    if (code != status::kSuccess) {
        throw ProviderError(
            statusMessage("Could not save the API key to " + std::string(platform_words::kKeychain), code));
    }
}

bool KeychainService::remove(std::string_view account) const {
    const int code = store_.remove(kService, account);
    if (code != status::kSuccess && code != status::kItemNotFound) {
        throw ProviderError(statusMessage("Could not remove the API key", code));
    }
    return code == status::kSuccess;
}

} // namespace vellorquin
