#pragma once

#include "platform/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// On-device translation of text between installed language pairs.
namespace platform {

struct TranslationLanguage {
    std::string id;   // a language identifier as the settings keep it ("en")
    std::string name; // its name in the user's language ("English")
    friend bool operator==(const TranslationLanguage&, const TranslationLanguage&) = default;
};

// One open pair: texts go in one at a time. Any thread, one call at a time.
class TranslationSession {
public:
    virtual ~TranslationSession() = default;
    // The translation of one text. Throws Error when the translator has stopped working.
    virtual std::string translate(std::string_view text) = 0;
};

class Translation {
public:
    virtual ~Translation() = default;
    // The languages that appear in an installed pair, each once, in no particular order.
    virtual std::vector<TranslationLanguage> languages() = 0;
    // Opens a session for the pair; throws Error naming what to install when the pair is not installed, and
    // Error when the translator cannot start. Blocking.
    virtual std::unique_ptr<TranslationSession> open(const std::string& source,
                                                     const std::string& target) = 0;
};

} // namespace platform
