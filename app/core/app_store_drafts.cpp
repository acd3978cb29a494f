#include "app/core/app_store.h"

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
    unsavedDrafts_.report({page(SidebarPage::workflows), "Save workflow",
                           [this] { return differsFromSaved(workflowDraft_, library_.workflows); }});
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
    unsavedDrafts_.report(
        {page(SidebarPage::models), "Save providers", [this] { return hasProviderEdits(); }});
    unsavedDrafts_.report({page(SidebarPage::accuracy), "", [this] {
                               return !accuracyTexts_.reference.empty() || !accuracyTexts_.hypothesis.empty();
                           }});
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
