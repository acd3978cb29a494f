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
    if (!saveLibrary())
        return;
    updateAutomation();

    // The shortcuts just saved, not later edits: configure() may call back into the store.
    const LibraryState saved = lastSavedLibrary_;
    if (desktop_->configure(saved.settings, saved.modes)) {
        pruneRetainedAudio(true, platform::Date::now());
        setStatus("Settings saved");
    } else {
        // The settings stay saved; the registration problem is what the user has to act on.
        setError(desktop_->hotKeyError());
    }
}

} // namespace vellorquin
