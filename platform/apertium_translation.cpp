#include "platform/apertium_translation.h"

#include "platform/locale.h"
#include "platform/subprocess.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStreamCharacters = "\\[]^$@/<>{}";
constexpr std::size_t kMaximumReply = 1 << 20;

// Debian packages of Apertium pairs by language pair.
struct KnownPackage {
    const char* source;
    const char* target;
    const char* package;
};
constexpr KnownPackage kPackages[] = {
    {"en", "es", "apertium-eng-spa"},
    {"es", "en", "apertium-eng-spa"},
};

class ApertiumSession final : public TranslationSession {
public:
    ApertiumSession(const std::filesystem::path& shell, const std::string& pipeline,
                    const std::string& path) {
        SpawnOptions options;
        options.executable = shell.string();
        // $1 is the generator's option (no marks on unknown words), $2 the tagger's (none).
        options.arguments = {"-c", pipeline, "sh", "-n", ""};
        options.environment = {{"PATH", path}, {"LC_ALL", "C.UTF-8"}};
        options.standardInput = Redirect::pipe();
        options.standardOutput = Redirect::pipe();
        options.standardError = Redirect::null();
        process_ = std::make_unique<Subprocess>(options);
    }

    std::string translate(std::string_view text) override {
        const std::lock_guard lock(mutex_);
        if (failed_)
            throw Error(kStopped);
        // The pipeline flushes a text only after a blank.
        const std::string input = ApertiumTranslation::escape(text) + " " + std::string(1, '\0');
        if (process_->write(input, 10s).status != IoStatus::ok)
            fail();
        std::string reply;
        for (;;) {
            if (const auto end = buffered_.find('\0'); end != std::string::npos) {
                reply = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                break;
            }
            const ReadResult read = process_->readSome(64 * 1024, 30s);
            if (read.status != IoStatus::ok || buffered_.size() > kMaximumReply)
                fail();
            buffered_ += read.bytes;
        }
        std::string translated = ApertiumTranslation::unescape(reply);
        if (!translated.empty() && translated.back() == ' ') // the blank that made it flush
            translated.pop_back();
        return translated;
    }

private:
    static constexpr const char* kStopped = "The on-device translator stopped working.";

    [[noreturn]] void fail() {
        failed_ = true;
        process_->kill();
        throw Error(kStopped);
    }

    std::mutex mutex_;
    std::unique_ptr<Subprocess> process_;
    std::string buffered_;
    bool failed_ = false;
};

std::string runToEnd(const std::filesystem::path& executable, std::vector<std::string> arguments,
                     const std::string& path) {
    SpawnOptions options;
    options.executable = executable.string();
    options.arguments = std::move(arguments);
    options.environment = {{"PATH", path}, {"LC_ALL", "C.UTF-8"}};
    options.standardInput = Redirect::null();
    options.standardOutput = Redirect::pipe();
    options.standardError = Redirect::null();
    Subprocess process(options);
    std::string output = process.readToEnd(10s).bytes;
    if (!process.wait().succeeded())
        throw Error("The on-device translator could not start.");
    return output;
}

} // namespace

std::string ApertiumTranslation::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            continue;
        if (kStreamCharacters.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string ApertiumTranslation::unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

std::string ApertiumTranslation::languageID(std::string_view apertiumCode) {
    const icu::Locale locale(std::string(apertiumCode).c_str());
    const std::string language = locale.getLanguage();
    return language.empty() ? std::string(apertiumCode) : language;
}

std::string ApertiumTranslation::languageName(std::string_view id) {
    const std::string user = locale::systemLocaleIdentifier();
    icu::UnicodeString name;
    icu::Locale(std::string(id).c_str())
        .getDisplayLanguage(user.empty() ? icu::Locale::getEnglish() : icu::Locale(user.c_str()), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? std::string(id) : text;
}

std::string ApertiumTranslation::notInstalledMessage(const std::string& source, const std::string& target) {
    std::string message = "On-device translation from " + languageName(source) + " to " +
                          languageName(target) + " is not installed.";
    for (const KnownPackage& known : kPackages)
        if (source == known.source && target == known.target)
            message += std::string(" Install the package ") + known.package + ".";
    return message;
}

std::vector<ApertiumTranslation::Pair> ApertiumTranslation::pairs() const {
    std::vector<Pair> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(options_.modesDirectory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path file = it->path();
        if (file.extension() != ".mode")
            continue;
        const std::string mode = file.stem().string();
        const auto dash = mode.find('-');
        // Only plain pairs: "eng-spa", not variants such as "spa-eng_US" or debugging modes.
        if (dash == std::string::npos ||
            mode.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos ||
            mode.find('-', dash + 1) != std::string::npos)
            continue;
        found.push_back({languageID(mode.substr(0, dash)), languageID(mode.substr(dash + 1)), mode});
    }
    std::sort(found.begin(), found.end(), [](const Pair& a, const Pair& b) { return a.mode < b.mode; });
    return found;
}

std::vector<TranslationLanguage> ApertiumTranslation::languages() {
    std::set<std::string> ids;
    for (const Pair& pair : pairs()) {
        ids.insert(pair.source);
        ids.insert(pair.target);
    }
    std::vector<TranslationLanguage> result;
    for (const std::string& id : ids)
        result.push_back({id, languageName(id)});
    return result;
}

std::unique_ptr<TranslationSession> ApertiumTranslation::open(const std::string& source,
                                                              const std::string& target) {
    const std::vector<Pair> installed = pairs();
    const auto pair = std::find_if(installed.begin(), installed.end(),
                                   [&](const Pair& p) { return p.source == source && p.target == target; });
    if (pair == installed.end())
        throw Error(notInstalledMessage(source, target));
    // The mode file's pipeline, rewritten to flush at every NUL.
    const std::string pipeline =
        runToEnd(options_.modeTool, {"-z", (options_.modesDirectory / (pair->mode + ".mode")).string()},
                 options_.path);
    if (pipeline.find_first_not_of(" \n\t") == std::string::npos)
        throw Error("The on-device translator could not start.");
    return std::make_unique<ApertiumSession>(options_.shell, pipeline, options_.path);
}

} // namespace platform
