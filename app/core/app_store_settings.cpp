#include "app/core/app_store.h"

// The settings front end: what the Configuration and Modes pages call to keep the settings they edited.
namespace vellorquin {

void AppStore::applySettings() {
    const AppSettings& settings = library_.settings;
    if (std::optional<std::string> problem =
            HotKeySpec::validationError(settings.toggleShortcut, settings.holdShortcut, library_.modes,
                                        settings.modeSwitcherShortcut, settings.workflowShortcut)) {
        setError(std::move(problem));
        return;
    }
    // What follows waits until the settings are on disk: "Settings saved" is said only of a save that
    // happened. Kept for the retry, they are registered once the retry has written them.
    auto document = std::make_shared<std::shared_ptr<const LibraryState>>();
    if (!saveLibrary([this, alive = lifetime(), document](bool saved) {
            if (alive.expired())
                return;
            if (saved)
                settingsSaved(*document);
            else if (lastSaveKept_)
                keptChangesLanded_.push_back([this](const LibraryState&) { settingsSaved(lastSaved_); });
        }))
        return;
    *document = lastSaved_;
}

AppSettings AppStore::editedSettings() const {
    AppSettings settings = library_.settings;
    for (const auto& [field, edit] : settingsEdits_)
        edit(settings);
    return settings;
}

void AppStore::editSettings(const std::string& field, std::function<void(AppSettings&)> edit) {
    settingsEdits_[field] = std::move(edit);
    // Edits that, together, change nothing are no longer pending.
    if (editedSettings() == library_.settings)
        settingsEdits_.clear();
    objectWillChange();
}

bool AppStore::hasSettingsEdits() const {
    return !settingsEdits_.empty() && editedSettings() != library_.settings;
}

void AppStore::applyEditedSettings() {
    AppSettings edited = editedSettings();
    if (std::optional<std::string> problem =
            HotKeySpec::validationError(edited.toggleShortcut, edited.holdShortcut, library_.modes,
                                        edited.modeSwitcherShortcut, edited.workflowShortcut)) {
        setError(std::move(problem));
        return;
    }
    settingsEdits_.clear();
    updateLibrary([&edited](LibraryState& library) { library.settings = std::move(edited); });
    applySettings();
}

void AppStore::settingsSaved(const std::shared_ptr<const LibraryState>& saved) {
    updateAutomation();
    // The shortcuts saved, not later edits: configure() may call back into the store.
    if (desktop_->configure(saved->settings, saved->modes)) {
        pruneRetainedAudio(true, platform::Date::now());
        setStatus("Settings saved");
    } else {
        // The settings stay saved; the registration problem is what the user has to act on.
        setError(desktop_->hotKeyError());
    }
}

} // namespace vellorquin
