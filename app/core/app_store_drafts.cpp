#include "app/core/app_store.h"
#include "platform/enum_names.h"
#include "platform/unicode.h"

#include <algorithm>
#include <tuple>

namespace vellorquin {
namespace {

// The editor's copy differs from the workflow saved under its id, or, when none is, from a new one.
bool differsFromSaved(const VoiceWorkflow& draft, const std::vector<VoiceWorkflow>& workflows) {
    const auto saved = std::ranges::find(workflows, draft.id, &VoiceWorkflow::id);
    if (saved != workflows.end())
        return *saved != draft;
    VoiceWorkflow untouched;
    untouched.id = draft.id;
    return draft != untouched;
}

// What the Models library page's fields edit in the library.
auto providerFields(const LibraryState& library) {
    const AppSettings& settings = library.settings;
    return std::tie(settings.speechProvider, settings.speechEndpoint, settings.speechModel,
                    settings.localExecutable, settings.localModel, settings.rewriteEndpoint,
                    settings.rewriteModel, library.connections);
}

} // namespace

// Snippets, modes and the Models library's fields edit the library in place, and any save writes them: what
// they hold unsaved is what differs from the document on its way to the disk (see savedOrOnItsWay). The
// vocabulary's and the workflow editor's typed text stays out of the library until its own Save (or Add, or
// the import of the shared workflow JSON), the Configuration page's edits until Save settings; the Accuracy
// lab's is never saved.
void AppStore::reportUnsavedDrafts() {
    const auto page = [](SidebarPage shown) { return std::string(platform::toString(shown)); };
    // Save workflow keeps the editor's copy; one set aside waits for the press that shows it again.
    const auto typedWorkflows = [this] {
        std::vector<UnsavedDrafts::Part> parts;
        if (differsFromSaved(workflowDraft_, library_.workflows))
            parts.push_back({.shownBy = {}, .save = "Save workflow"});
        for (const VoiceWorkflow& aside : workflowDraftsAside_) {
            if (!differsFromSaved(aside, library_.workflows))
                continue;
            const auto saved = std::ranges::find(library_.workflows, aside.id, &VoiceWorkflow::id);
            parts.push_back({.shownBy = saved != library_.workflows.end()
                                            ? "Edit on \u201C" + saved->name + "\u201D"
                                            : std::string("New"),
                             .save = "Save workflow"});
        }
        return parts;
    };
    unsavedDrafts_.report({page(SidebarPage::workflows), "Save workflow",
                           [typedWorkflows] { return !typedWorkflows().empty(); }, typedWorkflows});
    unsavedDrafts_.report({page(SidebarPage::workflows), "Import as disabled workflow",
                           [this] { return !sharedWorkflowJSON_.empty(); }});
    unsavedDrafts_.report({page(SidebarPage::snippets), "Save snippet",
                           [this] { return library_.snippets != savedOrOnItsWay().snippets; }});
    unsavedDrafts_.report({page(SidebarPage::modes), "Save mode",
                           [this] { return library_.modes != savedOrOnItsWay().modes; }});
    unsavedDrafts_.report({page(SidebarPage::vocabulary), "Save", [this] { return hasVocabularyEdits(); }});
    unsavedDrafts_.report({page(SidebarPage::vocabulary), "Add", [this] {
                               return !vocabularyAddition_.phrase.empty() ||
                                      !vocabularyAddition_.replacement.empty();
                           }});
    unsavedDrafts_.report(
        {page(SidebarPage::configuration), "Save settings", [this] { return hasSettingsEdits(); }});
    // Save providers puts the fields into the library and the two keys into the keyring. A connection's key
    // is kept by that connection's own Save connection, in the keyring under the connection's id: of no use
    // to a later start whose library never held the connection.
    unsavedDrafts_.report(
        {page(SidebarPage::models), "Save providers", [this] { return hasProviderEdits(); },
         [this] {
             std::vector<UnsavedDrafts::Part> parts;
             const bool fields = providerFields(library_) != providerFields(savedOrOnItsWay());
             if (fields || speechKey_ != storedSpeechKey_ || rewriteKey_ != storedRewriteKey_)
                 parts.push_back({.shownBy = {}, .save = "Save providers", .intoTheKeyring = !fields});
             if (std::ranges::any_of(library_.connections, [this](const ProviderConnection& c) {
                     return !typedConnectionKey(c.id).empty();
                 }))
                 parts.push_back({.shownBy = {}, .save = "Save connection"});
             return parts;
         }});
    unsavedDrafts_.report({page(SidebarPage::accuracy), "", [this] {
                               return !accuracyTexts_.reference.empty() || !accuracyTexts_.hypothesis.empty();
                           }});
    // A question to a meeting is sent by Ask and never saved: it waits for its answer on the page of the card
    // it was typed in, of any page that shows the meeting's card.
    for (const auto& [shown, name] : platform::EnumNames<SidebarPage>::names)
        unsavedDrafts_.report({std::string(name), "", [this, shown] {
                                   return std::ranges::any_of(meetingQuestions_, [&](const auto& question) {
                                       return question.second.typedOn == shown &&
                                              awaitsItsAnswer(question.first, question.second);
                                   });
                               }});
}

std::string AppStore::meetingQuestion(const platform::Uuid& meetingID) const {
    const auto question = meetingQuestions_.find(meetingID);
    return question == meetingQuestions_.end() ? std::string() : question->second.typed;
}

void AppStore::typeMeetingQuestion(const platform::Uuid& meetingID, std::string question) {
    if (question.empty()) {
        meetingQuestions_.erase(meetingID);
        return;
    }
    MeetingQuestion& typed = meetingQuestions_[meetingID];
    typed.typed = std::move(question);
    typed.typedOn = page_;
}

// Typed, not answered, and of a meeting still in the history: one deleted since takes its card along.
bool AppStore::awaitsItsAnswer(const platform::Uuid& meetingID, const MeetingQuestion& question) const {
    const std::string_view asked = platform::unicode::trimmed(question.typed);
    return !asked.empty() && asked != question.answered &&
           std::ranges::any_of(library_.history,
                               [&meetingID](const Transcript& entry) { return entry.id == meetingID; });
}

bool AppStore::editWorkflow(const platform::Uuid& id) {
    const auto saved = std::ranges::find(library_.workflows, id, &VoiceWorkflow::id);
    if (saved == library_.workflows.end())
        return false;
    VoiceWorkflow shown = *saved;
    setWorkflowDraftAside();
    if (const auto aside = std::ranges::find(workflowDraftsAside_, id, &VoiceWorkflow::id);
        aside != workflowDraftsAside_.end()) {
        shown = std::move(*aside);
        workflowDraftsAside_.erase(aside);
    }
    workflowDraft_ = std::move(shown);
    return true;
}

void AppStore::editNewWorkflow() {
    setWorkflowDraftAside();
    const auto unsaved = std::ranges::find_if(workflowDraftsAside_, [this](const VoiceWorkflow& aside) {
        return std::ranges::find(library_.workflows, aside.id, &VoiceWorkflow::id) ==
                   library_.workflows.end() &&
               !deletedWorkflows_.contains(aside.id);
    });
    if (unsaved == workflowDraftsAside_.end()) {
        workflowDraft_ = VoiceWorkflow{};
        return;
    }
    workflowDraft_ = std::move(*unsaved);
    workflowDraftsAside_.erase(unsaved);
}

bool AppStore::deleteWorkflow(const platform::Uuid& id) {
    if (std::ranges::find(library_.workflows, id, &VoiceWorkflow::id) == library_.workflows.end())
        return false;
    deletedWorkflows_.insert(id);
    const bool typed = std::ranges::any_of(workflowDraftsAside_, [this, &id](const VoiceWorkflow& aside) {
        return aside.id == id && differsFromSaved(aside, library_.workflows);
    });
    std::erase_if(workflowDraftsAside_, [&id](const VoiceWorkflow& aside) { return aside.id == id; });
    updateLibrary([&id](LibraryState& library) {
        std::erase_if(library.workflows, [&id](const VoiceWorkflow& workflow) { return workflow.id == id; });
    });
    saveLibrary();
    return typed;
}

// The working copy leaves the editor: kept, after any copy of its workflow set aside before, while it holds
// what was typed and not saved, unless its workflow was deleted (and not saved again since): no Edit shows it
// any more, and New makes only what was never saved.
void AppStore::setWorkflowDraftAside() {
    std::erase_if(workflowDraftsAside_,
                  [this](const VoiceWorkflow& aside) { return aside.id == workflowDraft_.id; });
    const bool saved = std::ranges::find(library_.workflows, workflowDraft_.id, &VoiceWorkflow::id) !=
                       library_.workflows.end();
    if (!saved && deletedWorkflows_.contains(workflowDraft_.id))
        return;
    if (differsFromSaved(workflowDraft_, library_.workflows))
        workflowDraftsAside_.push_back(workflowDraft_);
}

bool AppStore::hasProviderEdits() const {
    if (providerFields(library_) != providerFields(savedOrOnItsWay()) || speechKey_ != storedSpeechKey_ ||
        rewriteKey_ != storedRewriteKey_)
        return true;
    return std::ranges::any_of(library_.connections, [this](const ProviderConnection& connection) {
        return !typedConnectionKey(connection.id).empty();
    });
}

// A save under way is waited for by a quit, and one kept for the retry is warned of by it: the document
// handed over stands for the disk then. Otherwise the disk holds what the last save that succeeded wrote; a
// save that failed for good since left the change it carried in the window alone.
const LibraryState& AppStore::savedOrOnItsWay() const {
    return writer_->busy() || unsavedLibrary_ ? *lastSaved_ : *lastWritten_;
}

std::string AppStore::typedConnectionKey(const platform::Uuid& id) const {
    const auto typed = connectionKeyDrafts_.find(id);
    return typed == connectionKeyDrafts_.end() ? std::string() : typed->second;
}

void AppStore::typeConnectionKey(const platform::Uuid& id, std::string key) {
    if (key.empty())
        connectionKeyDrafts_.erase(id);
    else
        connectionKeyDrafts_[id] = std::move(key);
}

} // namespace vellorquin
