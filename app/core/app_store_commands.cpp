#include "app/core/app_store.h"
#include "app/library/app_error.h"
#include "platform/url.h"

#include <algorithm>

// What other programs hand to the application (command URLs and opened files), held until the user approves
// them, and the choice of the selected mode.
namespace vellorquin {
namespace {

constexpr double kExternalCommandLifetime = 60; // seconds from a command's arrival to its last approval
constexpr std::string_view kWelcomeGuideFlag = "didCompleteWelcomeGuideV1";

const DictationMode* findMode(const std::vector<DictationMode>& modes, const platform::Uuid& id) {
    const auto found =
        std::find_if(modes.begin(), modes.end(), [&](const DictationMode& m) { return m.id == id; });
    return found == modes.end() ? nullptr : &*found;
}

// The local path of a "file:" URL on this computer: an empty host or "localhost", a decoded absolute path.
std::optional<std::filesystem::path> localFile(std::string_view text) {
    const std::optional<platform::Url> url = platform::Url::parse(text);
    if (!url || !url->scheme || (*url->scheme != "file" && *url->scheme != "FILE"))
        return std::nullopt;
    if (url->host && !url->host->empty() && *url->host != "localhost")
        return std::nullopt;
    if (url->path.empty() || url->path.front() != '/' || url->query || url->fragment)
        return std::nullopt;
    const std::optional<std::string> path = platform::percentDecode(url->path);
    if (!path || path->find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(*path);
}

} // namespace

void AppStore::setApplicationActivator(std::function<void()> activate) {
    activateApplication_ = std::move(activate);
}

void AppStore::activateApplication() {
    if (desktopEnabled_ && activateApplication_)
        activateApplication_();
}

void AppStore::executeCommandURL(std::string_view url) {
    VellorquinURLCommand command;
    try {
        command = VellorquinURLCommand::parse(url, library_.modes);
    } catch (const std::exception& failure) {
        setError(std::string(failure.what()));
        return;
    }
    if (command.kind == VellorquinURLCommand::Kind::settings) {
        setPage(SidebarPage::configuration);
    } else {
        if (pendingExternalCommand_) {
            setError("Review the pending external command first.");
            return;
        }
        setPendingExternalCommand(command);
        externalCommandDeadline_ = platform::Date::now().adding(kExternalCommandLifetime);
        externalCommandRevision_ = activityRevision_;
    }
    activateApplication();
}

void AppStore::approveExternalCommand(platform::Date now) {
    if (!pendingExternalCommand_)
        return;
    const VellorquinURLCommand command = *pendingExternalCommand_;
    setPendingExternalCommand(std::nullopt);
    // A command approved exactly at its deadline still runs.
    if (externalCommandDeadline_ < now || activityRevision_ != externalCommandRevision_) {
        setError("The recording state changed or this request expired. Open the link again if it is still "
                 "needed.");
        return;
    }
    using Kind = VellorquinURLCommand::Kind;
    switch (command.kind) {
    case Kind::start:
    case Kind::toggle: {
        if (command.kind == Kind::start && busy()) {
            setError("Lumaret is already recording or processing.");
            return;
        }
        if (command.kind == Kind::toggle && (isStarting_ || isProcessing_)) {
            setError("Lumaret is preparing or processing audio.");
            return;
        }
        std::optional<DictationMode> mode;
        if (command.modeID)
            if (const DictationMode* found = findMode(library_.modes, *command.modeID))
                mode = *found;
        toggleRecording(false, std::move(mode), std::nullopt, false);
        return;
    }
    case Kind::selectMode:
        if (busy()) {
            setError("Finish the current recording or transcription before changing modes.");
            return;
        }
        chooseMode(*command.modeID);
        return;
    case Kind::stop:
        if (isRecording_)
            stopRecording();
        return;
    case Kind::cancel:
        cancel();
        return;
    case Kind::settings:
        setPage(SidebarPage::configuration);
        activateApplication();
        return;
    }
}

void AppStore::requestIncomingImport(std::string_view url) {
    if (busy() || pendingImportPath_) {
        setError("Finish the current action before importing another recording.");
        return;
    }
    if (std::optional<std::filesystem::path> file = localFile(url))
        setPendingImportPath(std::move(file));
}

void AppStore::approveIncomingImport() {
    if (!pendingImportPath_)
        return;
    std::filesystem::path file = *pendingImportPath_;
    setPendingImportPath(std::nullopt);
    if (busy()) {
        setError("Finish the current action before importing this recording.");
        return;
    }
    stopPlayback();
    setPage(SidebarPage::home);
    process({.audio = std::move(file)});
}

bool AppStore::chooseMode(const platform::Uuid& id) {
    if (busy() || !findMode(library_.modes, id))
        return false;
    if (!findMode(latestSavedLibrary().modes, id)) {
        setError("Save this mode before selecting it.");
        return false;
    }
    LibraryState document = latestSavedLibrary().withHistory(library_.history);
    document.selectedModeID = id;
    // "Mode selected" is said once the choice is on disk; a choice whose save failed for good is undone, one
    // the store keeps to save again stays.
    const auto restore = [id, previous = library_.selectedModeID](LibraryState& library) {
        if (library.selectedModeID == id)
            library.selectedModeID = previous;
    };
    if (!persist(std::move(document), [this, restore, said = status_](bool saved) {
            if (saved)
                setStatusAfterSave(said, "Mode selected");
            else
                changeNotSaved(restore);
        }))
        return false;
    updateLibrary([&](LibraryState& library) { library.selectedModeID = id; });
    return true;
}

void AppStore::showModeSwitcher() {
    if (busy())
        return;
    const auto choose = [this, alive = lifetime()](const platform::Uuid& id) {
        if (!alive.expired())
            chooseMode(id);
    };
    const auto record = [this, alive = lifetime()](const platform::Uuid& id) {
        if (alive.expired() || !chooseMode(id))
            return;
        if (const DictationMode* mode = findMode(library_.modes, id))
            toggleRecording(false, *mode, std::nullopt, false);
    };
    modeSwitcher_->show(library_.modes, selectedMode().id, choose, record);
}

void AppStore::completeWelcomeGuide() {
    try {
        userDefaults_->set(kWelcomeGuideFlag, true);
    } catch (const std::exception&) {
        // The guide still closes; it may show again at the next start.
    }
    setShowingWelcome(false);
}

} // namespace vellorquin
