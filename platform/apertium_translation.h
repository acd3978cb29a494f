#pragma once

#include "platform/translation.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Apertium's installed language pairs ("eng-spa.mode" in its modes folder). A session is one long-lived
// null-flushing pipeline of the pair's mode: a text goes in with Apertium's stream characters escaped and NUL
// removed, followed by a blank and NUL; the reply is read up to NUL and unescaped. Pair names come only from
// the installed modes, and texts reach the pipeline only on its standard input.
class ApertiumTranslation final : public Translation {
public:
    struct Options {
        std::filesystem::path modesDirectory = "/usr/share/apertium/modes";
        std::filesystem::path modeTool = "/usr/bin/apertium-wblank-mode";
        std::filesystem::path shell = "/bin/sh";
        std::string path = "/usr/bin:/bin"; // where the pipeline's programs are found
    };

    ApertiumTranslation() : ApertiumTranslation(Options{}) {}
    explicit ApertiumTranslation(Options options) : options_(std::move(options)) {}

    std::vector<TranslationLanguage> languages() override;
    std::unique_ptr<TranslationSession> open(const std::string& source, const std::string& target) override;

    // "Translation from English to German is not installed." with the Debian package to install when one is
    // known.
    static std::string notInstalledMessage(const std::string& source, const std::string& target);
    // The two-letter code of a three-letter one where there is one ("eng" → "en"), else the code itself.
    static std::string languageID(std::string_view apertiumCode);
    static std::string languageName(std::string_view id);
    // A text as Apertium's stream carries it, and back.
    static std::string escape(std::string_view text);
    static std::string unescape(std::string_view text);

private:
    // The installed modes as (source id, target id, mode name).
    struct Pair {
        std::string source, target, mode;
    };
    std::vector<Pair> pairs() const;

    Options options_;
};

} // namespace platform
