#include "app/meetings/hub_diarization_model_service.h"

#include "app/library/provider_error.h"
#include "app/transcription/model_download_delegate.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/http.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace vellorquin {

struct SpeakerModelState {
    platform::MainQueue* queue = nullptr;
    FolderInLibrary directory;
    SpeakerModelCatalogue catalogue;
    bool installed = false;
    bool downloading = false;
    double progress = 0;
    std::string status;
    platform::TaskHandle<void> task;
    std::function<void()> onChange;

    void changed() const {
        if (onChange)
            onChange();
    }
};

namespace {

using StateReference = std::weak_ptr<SpeakerModelState>;

std::string initialStatus(const SpeakerModelCatalogue& catalogue) {
    if (!catalogue.available())
        return std::string(HubDiarizationModelService::kUnavailableStatus);
    const auto megabytes = (catalogue.totalBytes() + 500'000) / 1'000'000;
    return "Download offline speaker models (" + std::to_string(megabytes) + " MB).";
}

// The folder that holds the model folder and the staging folder beside it ("Models").
FolderInLibrary parentOf(const FolderInLibrary& directory) {
    return directory.sibling(directory.within.parent_path());
}

// The staging folder of one install, made beside the model folder: where it is opened, and its own
// descriptor, both held for the whole install so that every file lands in the folder that was checked.
struct Staging {
    std::string name = ".diarization-" + platform::Uuid::random().string();
    platform::FileDescriptor parent;
    platform::FileDescriptor folder;
    std::filesystem::path shown; // for messages

    // A path that reads the staging folder's own files however it was reached (this process's view of its
    // open descriptor): for the checks of the whole set, which read by path.
    std::filesystem::path readable() const {
        return std::filesystem::path("/proc/self/fd") / std::to_string(folder.get());
    }
};

Staging openStaging(const FolderInLibrary& directory) {
    Staging staging;
    const FolderInLibrary parent = parentOf(directory);
    staging.parent = std::move(*parent.open(true));
    staging.shown = parent.path() / staging.name;
    try {
        staging.folder =
            std::move(*LibraryFolder::openBelow(staging.parent.get(), parent.path(), staging.name, true));
    } catch (...) {
        platform::removeAllAtIgnoringErrors(staging.parent.get(), staging.name);
        throw;
    }
    return staging;
}

// Puts the staging folder in the place of the model folder, in the folder that holds it as it is opened now
// (through the library folder's check again: an install takes long): in one exchange when something is there
// (the old set then sits at the staging name and is removed), else in one rename.
void replaceFolder(const Staging& staging, const FolderInLibrary& directory) {
    const platform::FileDescriptor parent = std::move(*parentOf(directory).open(false));
    const std::string name = directory.within.filename().string();
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::renameat2(staging.parent.get(), staging.name.c_str(), parent.get(), name.c_str(),
                        RENAME_EXCHANGE) != 0)
            throw platform::SystemError("Could not replace the speaker model folder", errno);
        platform::removeAllAtIgnoringErrors(staging.parent.get(), staging.name);
        return;
    }
    if (::renameat(staging.parent.get(), staging.name.c_str(), parent.get(), name.c_str()) != 0)
        platform::throwErrno("Could not move the speaker models to " + directory.path().string());
}

platform::Task<void> runCheck(StateReference reference, std::filesystem::path directory,
                              SpeakerModelCatalogue catalogue) {
    bool verified = false;
    if (catalogue.available()) {
        auto check = platform::background([directory, catalogue] {
            try {
                HubDiarizationModelService::verify(directory, catalogue);
                return true;
            } catch (...) {
                return false;
            }
        });
        verified = co_await std::move(check);
    }
    const auto state = reference.lock();
    if (!state)
        co_return;
    state->installed = verified;
    if (verified)
        state->status = HubDiarizationModelService::kReadyStatus;
    state->task = {};
    state->changed();
}

platform::Task<void> runInstall(StateReference reference) {
    const auto state = reference.lock();
    if (!state)
        co_return;
    const SpeakerModelCatalogue& catalogue = state->catalogue;
    std::optional<Staging> staging;
    std::exception_ptr failure;
    try {
        // The folders are checked before anything is fetched: a refused one costs no download.
        auto opening = platform::background([&state] { return openStaging(state->directory); });
        staging = co_await std::move(opening);
        const std::int64_t total = std::max<std::int64_t>(catalogue.totalBytes(), 1);
        std::int64_t done = 0;
        for (const SpeakerModelAsset& asset : catalogue.assets) {
            co_await platform::checkCancellation();
            state->status = std::string(HubDiarizationModelService::kDownloadingPrefix) + asset.path + "…";
            state->changed();

            auto delegate = std::make_shared<ModelDownloadDelegate>(
                [queue = state->queue, reference, done, total](std::int64_t written) {
                    queue->post([reference, done, total, written] {
                        const auto current = reference.lock();
                        if (!current || !current->downloading)
                            return;
                        current->progress = std::min(static_cast<double>(done + written) / total, 0.99);
                        current->changed();
                    });
                },
                asset.byteCount, catalogue.hub);
            platform::HttpRequest request;
            request.url = catalogue.sourceURL(asset);
            request.idleTimeout = std::chrono::seconds(60);
            request.totalTimeout = std::chrono::seconds(600);
            request.redirects = platform::RedirectPolicy::followIf(
                [delegate](const platform::Url& target) { return delegate->allowsRedirect(target); });

            std::filesystem::path temporary;
            std::exception_ptr fileFailure;
            try {
                const std::string sizeMessage =
                    std::string(HubDiarizationModelService::kSizeFailurePrefix) + asset.path;
                const platform::HttpDownload result =
                    co_await platform::background([&](std::stop_token stop) {
                        return fetchModelFile(request, *delegate, temporary, stop, sizeMessage);
                    });
                if (result.response.status < 200 || result.response.status > 299)
                    throw ProviderError(std::string(HubDiarizationModelService::kUnsuccessfulResponse));
                const std::filesystem::path destination(asset.path);
                co_await platform::background([&] {
                    HubDiarizationModelService::verifyFile(temporary, asset);
                    const platform::FileDescriptor folder = std::move(*LibraryFolder::openBelow(
                        staging->folder.get(), staging->shown, destination.parent_path(), true));
                    platform::private_files::moveFileInto(temporary, folder.get(),
                                                          destination.filename().string());
                });
            } catch (...) {
                fileFailure = std::current_exception();
            }
            if (!temporary.empty())
                platform::removeIgnoringErrors(temporary);
            if (fileFailure)
                std::rethrow_exception(fileFailure);
            done += asset.byteCount;
            state->progress = static_cast<double>(done) / total;
            state->changed();
        }
        co_await platform::checkCancellation();
        // Past this check the set is installed whole or not at all.
        co_await platform::background([&] {
            HubDiarizationModelService::verify(staging->readable(), catalogue);
            replaceFolder(*staging, state->directory);
        });
        state->installed = true;
        state->progress = 1;
        state->status = HubDiarizationModelService::kReadyStatus;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const bool cancelled = state->task.isCancelled() || platform::isCancellation(failure);
        state->status = cancelled ? std::string(HubDiarizationModelService::kCancelledStatus)
                                  : platform::describe(failure, "The operation could not be completed.");
    }
    if (staging && staging->parent.get() >= 0)
        platform::removeAllAtIgnoringErrors(staging->parent.get(), staging->name);
    state->downloading = false;
    state->task = {};
    state->changed();
}

} // namespace

HubDiarizationModelService::HubDiarizationModelService(platform::MainQueue& queue, FolderInLibrary directory,
                                                       SpeakerModelCatalogue catalogue)
    : state_(std::make_shared<SpeakerModelState>()) {
    state_->queue = &queue;
    state_->directory = std::move(directory);
    state_->catalogue = std::move(catalogue);
    state_->status = initialStatus(state_->catalogue);
    state_->task = platform::spawn(
        queue, [reference = StateReference(state_), directory = state_->directory.path(),
                catalogue = state_->catalogue] { return runCheck(reference, directory, catalogue); });
}

HubDiarizationModelService::~HubDiarizationModelService() {
    state_->onChange = nullptr;
}

void HubDiarizationModelService::verify(const std::filesystem::path& directory,
                                        const SpeakerModelCatalogue& catalogue) {
    if (!catalogue.available())
        throw ProviderError(std::string(kUnavailableStatus));
    for (const SpeakerModelAsset& asset : catalogue.assets)
        verifyFile(directory / asset.path, asset);
}

void HubDiarizationModelService::verifyFile(const std::filesystem::path& file,
                                            const SpeakerModelAsset& asset) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(file);
    if (!std::filesystem::exists(status))
        throw std::filesystem::filesystem_error("Speaker model file is missing", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code sizeError;
    const auto size =
        std::filesystem::is_regular_file(status) ? std::filesystem::file_size(file, sizeError) : 0;
    if (!std::filesystem::is_regular_file(status) || sizeError ||
        static_cast<std::int64_t>(size) != asset.byteCount)
        throw ProviderError(std::string(kSizeFailurePrefix) + asset.path);
    const std::string digest = SpeakerModelCatalogue::contentDigest(file);
    if (digest != asset.sha256)
        throw ProviderError(std::string(kDigestFailurePrefix) + asset.path);
}

const SpeakerModelCatalogue& HubDiarizationModelService::catalogue() const {
    return state_->catalogue;
}
bool HubDiarizationModelService::isInstalled() const {
    return state_->installed;
}
bool HubDiarizationModelService::isAvailable() const {
    return state_->catalogue.available();
}
std::filesystem::path HubDiarizationModelService::directory() const {
    return state_->directory.path();
}
std::string HubDiarizationModelService::status() const {
    return state_->status;
}
double HubDiarizationModelService::progress() const {
    return state_->progress;
}
bool HubDiarizationModelService::isDownloading() const {
    return state_->downloading;
}
platform::TaskHandle<void> HubDiarizationModelService::task() const {
    return state_->task;
}
void HubDiarizationModelService::setOnChange(std::function<void()> callback) {
    state_->onChange = std::move(callback);
}

void HubDiarizationModelService::install() {
    if (state_->downloading)
        return;
    if (!state_->catalogue.available()) {
        state_->status = kUnavailableStatus;
        state_->changed();
        return;
    }
    state_->task.cancel();
    state_->downloading = true;
    state_->progress = 0;
    state_->changed();
    state_->task = platform::spawn(*state_->queue,
                                   [reference = StateReference(state_)] { return runInstall(reference); });
}

void HubDiarizationModelService::remove() {
    if (state_->downloading)
        return;
    state_->task.cancel();
    try {
        // Through the library folder's check: a folder refused keeps what it holds, and says why.
        if (const std::optional<platform::FileDescriptor> parent = parentOf(state_->directory).open(false))
            platform::removeAllAtIgnoringErrors(parent->get(), state_->directory.within.filename().string());
    } catch (const std::exception& failure) {
        state_->status = failure.what();
        state_->changed();
        return;
    }
    state_->installed = false;
    state_->progress = 0;
    state_->status = kRemovedStatus;
    state_->changed();
}

} // namespace vellorquin
