#include "app/meetings/meeting_translation_host.h"

#include "platform/locale.h"

#include <algorithm>

namespace vellorquin {
namespace {

platform::Task<void> loadLanguages(LiveMeetingTranslation& service,
                                   std::shared_ptr<platform::Translation> translation) {
    auto listing = platform::background([translation] {
        std::vector<platform::TranslationLanguage> languages = translation->languages();
        std::stable_sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
            return platform::locale::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
        });
        return languages;
    });
    const std::vector<platform::TranslationLanguage> languages = co_await std::move(listing);
    std::vector<LiveMeetingTranslation::Language> entries;
    for (const auto& language : languages)
        entries.push_back({language.id, language.name});
    service.setLanguages(std::move(entries));
}

// One session action: the controller's loop with steps bound to one session of the pair.
platform::Task<void> runSession(LiveMeetingTranslation& service,
                                std::shared_ptr<platform::Translation> translation) {
    const std::optional<platform::Uuid> id = service.sessionID();
    if (!id)
        co_return;
    const std::string source = service.source();
    const std::string target = service.target();
    const bool capturing = service.capturing();
    auto session = std::make_shared<std::shared_ptr<platform::TranslationSession>>();
    LiveMeetingTranslation::Prepare prepare = [translation, session, source,
                                               target]() -> platform::Task<void> {
        auto opening = platform::background([translation, session, source, target] {
            auto opened = std::shared_ptr<platform::TranslationSession>(translation->open(source, target));
            opened->translate("Ready."); // the pipeline is warm and works
            *session = std::move(opened);
        });
        co_await std::move(opening);
    };
    LiveMeetingTranslation::Translate translate = [session](std::string text) -> platform::Task<std::string> {
        auto job =
            platform::background([session, text = std::move(text)] { return (*session)->translate(text); });
        co_return co_await std::move(job);
    };
    auto loop = service.run(*id, !capturing, std::move(prepare), std::move(translate));
    co_await std::move(loop);
}

} // namespace

MeetingTranslationHost::MeetingTranslationHost(platform::MainQueue& queue, LiveMeetingTranslation& service,
                                               std::shared_ptr<platform::Translation> translation)
    : queue_(queue), service_(service), translation_(std::move(translation)) {
    service_.setOnSessionChange([this] { sessionChanged(); });
    // A spawned task begins even when cancelled first, maybe after this host is gone: it takes no `this`.
    languages_ = platform::spawn(queue_, [&service = service_, translation = translation_] {
        return loadLanguages(service, translation);
    });
}

MeetingTranslationHost::~MeetingTranslationHost() {
    languages_.cancel();
    action_.cancel();
    service_.setOnSessionChange(nullptr);
    service_.reset();
}

void MeetingTranslationHost::sessionChanged() {
    if (!service_.sessionID() || service_.engine() != LiveMeetingTranslation::Engine::apple) {
        configuration_.reset();
        action_.cancel();
        action_ = {};
        return;
    }
    // The same pair: the running action is cancelled and starts again with a new session.
    configuration_.emplace(service_.source(), service_.target());
    startAction();
}

void MeetingTranslationHost::startAction() {
    action_.cancel();
    ++actions_;
    action_ = platform::spawn(queue_, [&service = service_, translation = translation_] {
        return runSession(service, translation);
    });
}

} // namespace vellorquin
