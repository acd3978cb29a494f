#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/failure_notice.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

#include <algorithm>
#include <optional>

// Local automation: the automation folder's requests executed against the recording controls and the saved
// configuration.
namespace vellorquin {
namespace {

constexpr std::string_view kDisabled = "Enable Local automation in Configuration first.";
constexpr std::string_view kModeNotFound = "The requested mode was not found.";
constexpr std::string_view kFinishFirst = "Finish or cancel the current task before changing configuration.";
constexpr std::string_view kPhraseLength = "Supply a phrase of 1–2000 characters.";
constexpr std::string_view kVocabularySelector = "Supply a vocabulary ID or phrase.";
constexpr std::string_view kSnippetText = "Supply a trigger and expansion text.";
constexpr std::string_view kSnippetSelector = "Supply a snippet ID or trigger.";
constexpr std::string_view kSaveFailed = "Could not save the change.";
constexpr std::string_view kConfigurationUpdated = "Configuration updated";
// Beside the status of a change that is in effect but not on disk yet, kept for the retry: what a client
// reads to tell it from one saved (answered with kConfigurationUpdated alone) and one undone (`ok` false).
constexpr std::string_view kSaveKey = "save";
constexpr std::string_view kKeptForRetry = "kept";
constexpr std::size_t kLongestPhrase = 2000; // characters as the user sees them

using Arguments = std::map<std::string, std::string>;

AutomationReply refuse(std::string_view message) {
    return AutomationReply::failure(std::string(message));
}

const std::string* argument(const Arguments& arguments, const std::string& key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// A value that names an entry by its id in its canonical text or by its name, either ignoring letter case.
class IDOrName {
public:
    explicit IDOrName(const std::string& value) : value_(value) {
        // Read once, not written out for every entry of a long list.
        const auto id = platform::Uuid::parse(value);
        if (id && platform::ascii::equalsIgnoringCase(id->string(), value))
            id_ = id;
    }
    bool matches(const platform::Uuid& id, const std::string& name) const {
        return id == id_ || platform::unicode::equalsIgnoringCase(name, value_);
    }

private:
    const std::string& value_;
    std::optional<platform::Uuid> id_;
};

const DictationMode* findMode(const std::vector<DictationMode>& modes, const std::string& value) {
    const IDOrName named(value);
    const auto found = std::find_if(modes.begin(), modes.end(), [&](const DictationMode& mode) {
        return named.matches(mode.id, mode.name);
    });
    return found == modes.end() ? nullptr : &*found;
}

// Applies one configuration action to the library; the refusal's text when its arguments do not allow it.
std::optional<std::string_view> changeConfiguration(LibraryState& library, const std::string& action,
                                                    const Arguments& arguments) {
    if (action == "select_mode") {
        const std::string* value = argument(arguments, "mode");
        if (value == nullptr)
            value = argument(arguments, "id");
        const DictationMode* mode = value == nullptr ? nullptr : findMode(library.modes, *value);
        if (mode == nullptr)
            return kModeNotFound;
        library.selectedModeID = mode->id;
    } else if (action == "add_vocabulary") {
        const std::string* phrase = argument(arguments, "phrase");
        const std::string trimmed(phrase == nullptr ? std::string_view()
                                                    : platform::unicode::trimmed(*phrase));
        const std::size_t length = platform::unicode::characterCount(trimmed);
        if (length == 0 || length > kLongestPhrase)
            return kPhraseLength;
        const std::string* given = argument(arguments, "replacement");
        const std::string replacement = given == nullptr ? std::string() : *given;
        Vocabulary& entries = library.vocabulary;
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const VocabularyEntry& entry) {
            return platform::unicode::equalsIgnoringCase(entry.phrase, trimmed);
        });
        if (same != entries.end()) {
            entries.edit(same.index(), [&](VocabularyEntry& entry) { entry.replacement = replacement; });
        } else {
            VocabularyEntry entry;
            entry.phrase = trimmed;
            entry.replacement = replacement;
            entries.push_back(std::move(entry));
        }
    } else if (action == "remove_vocabulary") {
        const std::string* value = argument(arguments, "id");
        if (value == nullptr)
            value = argument(arguments, "phrase");
        if (value == nullptr)
            return kVocabularySelector;
        const IDOrName named(*value);
        library.vocabulary.removeIf(
            [&](const VocabularyEntry& entry) { return named.matches(entry.id, entry.phrase); });
    } else if (action == "add_snippet") {
        const std::string* trigger = argument(arguments, "trigger");
        const std::string* text = argument(arguments, "text");
        const std::string trimmed(trigger == nullptr ? std::string_view()
                                                     : platform::unicode::trimmed(*trigger));
        if (trimmed.empty() || text == nullptr || text->empty())
            return kSnippetText;
        auto& snippets = library.snippets;
        const auto same = std::find_if(snippets.begin(), snippets.end(), [&](const TextSnippet& snippet) {
            return platform::unicode::equalsIgnoringCase(snippet.trigger, trimmed);
        });
        if (same != snippets.end())
            same->text = *text;
        else
            snippets.push_back(TextSnippet{platform::Uuid::random(), trimmed, *text});
    } else if (action == "remove_snippet") {
        const std::string* value = argument(arguments, "id");
        if (value == nullptr)
            value = argument(arguments, "trigger");
        if (value == nullptr)
            return kSnippetSelector;
        const IDOrName named(*value);
        std::erase_if(library.snippets,
                      [&](const TextSnippet& snippet) { return named.matches(snippet.id, snippet.trigger); });
    } else {
        return automation_messages::kUnsupportedAction;
    }
    return std::nullopt;
}

} // namespace

void AppStore::updateAutomation() {
    if (!desktopEnabled_ || !automation_)
        return;
    if (!library_.settings.automationEnabled) {
        automation_->stop();
        return;
    }
    // The handler holds the store weakly: a request that arrives after the store is gone is refused.
    automation_->start(
        [this, alive = lifetime()](const AutomationCommand& command, AutomationService::Respond respond) {
            if (alive.expired())
                respond(refuse(kShuttingDown));
            else
                applyAutomation(command, std::move(respond));
        });
}

// A folder that cannot be written (full, say) leaves every request unanswered until it expires: said once, on
// the Errors page, on standard error and in the status, until a pass answers again.
void AppStore::automationErrorChanged(const std::optional<std::string>& error) {
    if (!error) {
        if (automationUnanswered_ && status_ == kAutomationUnansweredStatus)
            setStatus("Automation requests are answered again");
        automationUnanswered_ = false;
        return;
    }
    if (automationUnanswered_ || !library_.settings.automationEnabled)
        return;
    automationUnanswered_ = true;
    setError("Automation requests cannot be answered. " + asSentence(*error));
    setStatus(std::string(kAutomationUnansweredStatus));
}

void AppStore::applyAutomation(const AutomationCommand& command, AutomationService::Respond respond) {
    if (!library_.settings.automationEnabled)
        return respond(refuse(kDisabled));
    const std::string& action = command.action;
    // The recording controls say themselves whether they acted: "ok" only for what was done, with the status
    // it began with; otherwise why not.
    const auto answerFor = [this, &respond](const Refusal& refused) {
        respond(refused ? refuse(*refused) : AutomationReply::success({{"status", status_}}));
    };
    if (action == "cancel")
        return answerFor(cancel());
    if (action == "stop_recording")
        return answerFor(stopRecording());
    if (action == "start_recording" || action == "toggle_recording") {
        // A start, unlike a toggle, never stops.
        if (action == "start_recording" && isRecording_)
            return respond(refuse(declinedWhile(Activity::recording)));
        std::optional<DictationMode> mode;
        if (const std::string* value = argument(command.arguments, "mode")) {
            const DictationMode* found = findMode(library_.modes, *value);
            if (found == nullptr)
                return respond(refuse(kModeNotFound));
            mode = *found;
        }
        return answerFor(toggleRecording(false, std::move(mode), std::nullopt, false));
    }

    if (const std::optional<Activity> running = activity())
        return respond(refuse(running == Activity::quitting ? kShuttingDown : kFinishFirst));
    LibraryState changed = library_;
    if (const std::optional<std::string_view> refusal =
            changeConfiguration(changed, action, command.arguments))
        return respond(refuse(*refusal));
    // A save that fails for good takes back this action's own change; other edits made meanwhile stay, to the
    // same list too, and a mode chosen since is not overwritten. One the store keeps to save again is in
    // effect and lands with that save: the reply says so, with the status.
    std::function<void(LibraryState&)> restore;
    if (action == "select_mode")
        restore = [chosen = changed.selectedModeID,
                   previous = library_.selectedModeID](LibraryState& library) {
            if (library.selectedModeID == chosen)
                library.selectedModeID = previous;
        };
    else if (action == "add_vocabulary" || action == "remove_vocabulary")
        restore = [change = ListChange(library_.vocabulary, changed.vocabulary)](LibraryState& library) {
            change.undo(library.vocabulary);
        };
    else
        restore = [change = ListChange(library_.snippets, changed.snippets)](LibraryState& library) {
            change.undo(library.snippets);
        };
    const auto failed = [this](const AutomationService::Respond& answer) {
        answer(refuse(error_ ? std::string_view(*error_) : kSaveFailed));
    };
    setLibrary(std::move(changed));
    const auto ended = [this, restore, failed, respond](bool saved) {
        if (!saved && !changeNotSaved(restore))
            return failed(respond);
        refreshLocalWhisperWarmth(false);
        if (saved)
            return respond(AutomationReply::success({{"status", std::string(kConfigurationUpdated)}}));
        respond(AutomationReply::success(
            {{"status", unsavedStatus()}, {std::string(kSaveKey), std::string(kKeptForRetry)}}));
    };
    if (!persist(library_, ended)) {
        updateLibrary(restore);
        failed(respond);
    }
}

} // namespace vellorquin
