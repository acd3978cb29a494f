#include "app/desktop/context_capture_policy.h"

#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vellorquin::ContextCapturePolicy {
namespace {

// Searched as substrings, so "search" also refuses every word that contains it.
constexpr std::array<std::string_view, 29> kSensitivePhrases = {
    "password",
    "passcode",
    "securetext",
    "protected",
    "omnibox",
    "urlfield",
    "address bar",
    "address field",
    "location bar",
    "search",
    "numeric",
    "numberfield",
    "number field",
    "credit card",
    "card number",
    "cardnumber",
    "cvv",
    "cvc",
    "security code",
    "one time",
    "onetime",
    "verification code",
    "social security",
    "bank account",
    "routing number",
    "phone number",
    "telephone",
    "amount",
    "currency",
};

// Matched as whole words only: "pinned" is not "pin".
constexpr std::array<std::string_view, 3> kSensitiveTokens = {"otp", "ssn", "pin"};

std::string normalizedDescription(const std::vector<std::string>& metadata) {
    std::string joined;
    for (const auto& text : metadata) {
        if (&text != &metadata.front())
            joined += ' ';
        joined += text;
    }
    std::string lowered = platform::unicode::lowercased(joined);
    std::replace(lowered.begin(), lowered.end(), '_', ' ');
    std::replace(lowered.begin(), lowered.end(), '-', ' ');
    return lowered;
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> found;
    std::string current;
    for (const std::string_view character : platform::unicode::characters(text)) {
        if (platform::unicode::isLetter(character) || platform::unicode::isNumber(character)) {
            current += character;
        } else if (!current.empty()) {
            found.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        found.push_back(std::move(current));
    return found;
}

} // namespace

bool allows(const std::vector<std::string>& metadata, const std::optional<std::string>& value,
            const std::optional<std::string>& placeholder, bool secure) {
    if (secure)
        return false;
    const std::string description = normalizedDescription(metadata);
    for (const std::string_view phrase : kSensitivePhrases) {
        if (description.find(phrase) != std::string::npos)
            return false;
    }
    for (const std::string& token : tokens(description)) {
        if (std::find(kSensitiveTokens.begin(), kSensitiveTokens.end(), token) != kSensitiveTokens.end())
            return false;
    }
    if (placeholder && value) {
        const std::string_view shown = platform::unicode::trimmed(*placeholder);
        if (!shown.empty() && platform::unicode::trimmed(*value) == shown)
            return false;
    }
    return true;
}

} // namespace vellorquin::ContextCapturePolicy
