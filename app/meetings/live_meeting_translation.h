#pragma once

#include "app/library/app_settings.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "platform/url.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// The newest caption text of a meeting for the next translation, and what was sent last.
class TranslationCaptionQueue {
public:
    static constexpr std::size_t kMaximumCharacters = 480;

    virtual ~TranslationCaptionQueue() = default;

    // Keeps the trimmed text's last 480 characters; when the text as received was longer than that and the
    // kept part holds a space, the cut word before its first space goes too.
    virtual void receive(const std::string& text);

    std::string latest;
    std::string submitted;
    // When the next text may be sent, on the main queue's monotonic clock; none: at once.
    std::optional<platform::MainQueue::TimePoint> nextAllowed;
};

// Live translation of a meeting's captions while it is recorded: a provisional preview that is never saved.
// Before a meeting the user prepares the languages (the on-device engine prepares a translation session
// through the host that owns sessions; the language-model engine only checks and keeps its route). While the
// meeting records, the store hands every caption change to queue(); a loop translates the newest caption at
// most once every 0.8 s, one request at a time, and publishes the caption it translated, the translation and
// its latency. A failure stops translating, never the recording.
//
// Main thread only. The store-facing members are virtual so that tests of the store can stand in for them.
class LiveMeetingTranslation {
public:
    enum class Engine { apple, languageModel };
    struct Language {
        std::string id;   // the identifier stored in the settings ("en")
        std::string name; // shown in the pickers
        friend bool operator==(const Language&, const Language&) = default;
    };
    using Prepare = std::function<platform::Task<void>()>;
    using Translate = std::function<platform::Task<std::string>(std::string)>;

    static constexpr std::string_view kEngineKey = "meetingTranslationEngine";
    static constexpr std::string_view kResetStatus = "Choose From and To, then prepare the languages.";
    static constexpr std::string_view kPreparingStatus =
        "Preparing on-device translation; approve any language download in the system prompt.";
    static constexpr std::string_view kConfiguredStatus =
        "Translation configured. The model is contacted only when the meeting starts.";
    static constexpr std::string_view kLanguagesReadyStatus =
        "Languages ready — translation stays on this computer.";
    static constexpr std::string_view kModelReadyStatus = "Language model ready for translated captions.";
    static constexpr std::string_view kInstalledStatus =
        "Languages installed. Translation activates when the meeting starts.";
    static constexpr std::string_view kWaitingStatus = "Waiting for speech…";
    static constexpr std::string_view kPreviewStatus = "Live translated preview · recent speech";
    static constexpr std::string_view kPausedStatus =
        "Translation ready. Captions show the most recent translated speech.";
    static constexpr std::string_view kInterruptedStatus =
        "Live translation interrupted. The original meeting recording continues.";
    static constexpr std::string_view kSameLanguages = "Choose two different languages.";
    static constexpr std::string_view kModelNotConfigured =
        "Choose different languages and configure a text model in Configuration.";
    static constexpr std::string_view kProviderChanged =
        "The translation provider changed. Prepare the languages again before starting.";
    static constexpr std::string_view kNotPrepared =
        "Prepare the live translation languages in Meetings before recording.";
    static constexpr std::string_view kProviderNotPrepared = "Prepare the translation provider first.";
    static constexpr auto kSpacing = std::chrono::milliseconds(800);
    static constexpr auto kPollInterval = std::chrono::milliseconds(80);

    // Without an engine, the engine comes from the user defaults ("languageModel" selects the language
    // model, anything else or nothing the on-device engine). `defaults` may be null (nothing is remembered).
    LiveMeetingTranslation(platform::MainQueue& queue, std::shared_ptr<platform::UserDefaults> defaults,
                           std::optional<Engine> engine = std::nullopt);
    virtual ~LiveMeetingTranslation();
    LiveMeetingTranslation(const LiveMeetingTranslation&) = delete;
    LiveMeetingTranslation& operator=(const LiveMeetingTranslation&) = delete;

    // What the store reads and calls.
    virtual bool ready() const { return ready_; }
    virtual std::string source() const { return source_; }
    virtual std::string target() const { return target_; }
    // Starts translating captions of a meeting recording. Throws AppError when the languages or the
    // provider are not prepared or the provider changed in the settings (then the controller is reset).
    virtual void beginCapture(const std::optional<AppSettings>& settings);
    // Stops translating; the languages stay prepared and the last translation stays shown.
    virtual void pauseCapture();
    virtual bool capturing() const { return capturing_; }
    virtual TranslationCaptionQueue& queue() { return *queue_; }

    Engine engine() const { return engine_; }
    const std::vector<Language>& languages() const { return languages_; }
    void setLanguages(std::vector<Language> languages);
    const std::optional<platform::Uuid>& sessionID() const { return sessionID_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& original() const { return original_; }
    const std::string& translated() const { return translated_; }
    std::optional<double> lastLatency() const { return lastLatency_; }

    // Resets, then selects and remembers the engine.
    void selectEngine(Engine engine);
    // Back to unprepared: no session, no loop, nothing shown.
    void reset();
    // Prepares the on-device engine: refused in error() for empty or equal languages; otherwise a new
    // session is asked for, which the session host prepares.
    void prepare(const std::string& source, const std::string& target);
    // Prepares the language-model engine without contacting it. Throws AppError kModelNotConfigured for
    // equal or empty languages or an empty model, and the endpoint policy's ProviderError; the controller
    // then stays reset. `translate`, when given, replaces the language-model request.
    void prepareLanguageModel(const std::string& source, const std::string& target,
                              const platform::Url& endpoint, const std::string& model, const std::string& key,
                              std::optional<Translate> translate = std::nullopt);

    // The preparing and translating loop of one session; the session host runs it for the on-device engine.
    platform::Task<void> run(platform::Uuid id, bool releaseAfterPrepare, Prepare prepare,
                             Translate translate);

    // Called after every change of the published state.
    void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }
    // Called after every change of sessionID(), for the session host.
    void setOnSessionChange(std::function<void()> callback) { onSessionChange_ = std::move(callback); }

    // The language-model instruction for a pair of language identifiers.
    static std::string instruction(const std::string& source, const std::string& target);

private:
    void changed() const;
    void setSessionID(std::optional<platform::Uuid> id);
    void dropPendingCaptions(); // captions waiting for their turn, and the pacing between them
    void clearCaptions();       // the pending ones, the shown text and pair, the error and the latency

    platform::MainQueue& mainQueue_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    Engine engine_ = Engine::apple;
    std::vector<Language> languages_;
    std::optional<platform::Uuid> sessionID_;
    bool ready_ = false;
    std::string original_;
    std::string translated_;
    std::string status_{kResetStatus};
    std::optional<std::string> error_;
    std::optional<double> lastLatency_;
    std::string source_ = "en";
    std::string target_ = "de";
    bool capturing_ = false;
    platform::Uuid captureID_ = platform::Uuid::random();
    std::unique_ptr<TranslationCaptionQueue> queue_ = std::make_unique<TranslationCaptionQueue>();
    std::optional<Translate> modelTranslation_;
    platform::TaskHandle<void> modelTask_;
    std::optional<std::pair<std::string, std::string>> modelRoute_; // endpoint text, model
    std::function<void()> onChange_;
    std::function<void()> onSessionChange_;

protected:
    // For doubles that keep their own queue.
    void replaceQueue(std::unique_ptr<TranslationCaptionQueue> queue) { queue_ = std::move(queue); }
};

} // namespace vellorquin
