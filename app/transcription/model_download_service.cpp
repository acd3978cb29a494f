#include "app/transcription/model_download_service.h"

#include "app/library/library_folder.h"
#include "app/library/provider_error.h"
#include "app/transcription/model_download_delegate.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellorquin {

struct ModelDownloadState {
    platform::MainQueue* queue = nullptr;
    std::filesystem::path directory;
    WhisperModelHub hub;

    double progress = 0;
    std::optional<std::string> activeModelID;
    std::string status{ModelDownloadService::kIdleStatus};
    std::optional<ModelDownloadService::Failure> failure;
    std::map<std::string, std::filesystem::path> installed;
    bool isChecking = false;
    platform::TaskHandle<void> task;
    platform::TaskHandle<void> verificationTask;
    std::function<void()> onChange;

    void changed() const {
        if (onChange)
            onChange();
    }

    bool isCatalogRow(const LocalModelDescriptor& model) const {
        return std::find(hub.catalog.begin(), hub.catalog.end(), model) != hub.catalog.end();
    }
};

namespace {

using StateReference = std::weak_ptr<ModelDownloadState>;

// The models folder as a writer takes it: the folder that holds it ("Vellorquin" in the data folder, the
// default library folder) through the library folder's check, then the models folder in it, never through a
// link.
FolderInLibrary folderOf(const std::filesystem::path& directory) {
    return {directory.parent_path(), directory.filename()};
}

// Moves a verified download into the models folder (created 0700), replacing a file of that name, and makes
// it private. Across filesystems the move copies, flushes and renames.
void install(const std::filesystem::path& temporary, const std::filesystem::path& destination,
             const std::filesystem::path& directory) {
    const platform::FileDescriptor folder = std::move(*folderOf(directory).open(true));
    platform::private_files::moveFileInto(temporary, folder.get(), destination.filename().string());
}

platform::Task<void> installInBackground(std::filesystem::path temporary, std::filesystem::path destination,
                                         std::filesystem::path directory) {
    co_await platform::background([&] { install(temporary, destination, directory); });
}

// The stall watchdog of one transfer: the transfer's thread counts the bytes received, a check on the main
// queue once per window compares them with the window's start, and stops the transfer when too few came.
struct TransferWatch {
    std::atomic<std::int64_t> bytes{0};
    std::atomic<bool> stalled{false};
    bool ended = false; // main thread only
};

void watchForStall(platform::MainQueue& queue, std::shared_ptr<TransferWatch> watch,
                   std::shared_ptr<ModelDownloadDelegate> delegate, std::int64_t atWindowStart) {
    queue.postAfter(ModelDownloadService::kStallWindow, [&queue, watch, delegate, atWindowStart] {
        if (watch->ended)
            return;
        const std::int64_t now = watch->bytes.load();
        if (now - atWindowStart < ModelDownloadService::kStallBytes) {
            watch->stalled = true;
            delegate->cancelTransfer();
            return;
        }
        watchForStall(queue, watch, delegate, now);
    });
}

platform::Task<void> runDownload(StateReference reference, LocalModelDescriptor model) {
    const auto state = reference.lock();
    if (!state)
        co_return;

    const std::filesystem::path destination = state->directory / model.filename;
    std::filesystem::path temporary;
    std::exception_ptr failure;
    const auto watch = std::make_shared<TransferWatch>();
    try {
        // Reports come with every block received; the page only needs a new value when the shown tenth of a
        // percent moves, so the others are not posted.
        auto shown = std::make_shared<std::int64_t>(-1);
        auto delegate = std::make_shared<ModelDownloadDelegate>(
            [queue = state->queue, reference, id = model.id, byteCount = model.byteCount, shown,
             watch](std::int64_t written) {
                watch->bytes.store(written);
                const std::int64_t permille = byteCount > 0 ? written * 1000 / byteCount : 0;
                if (permille <= *shown)
                    return;
                *shown = permille;
                queue->post([reference, id, byteCount, written] {
                    const auto current = reference.lock();
                    if (!current || current->activeModelID != id)
                        return;
                    // 1.0 is kept for a completed installation.
                    current->progress =
                        std::min(static_cast<double>(written) / static_cast<double>(byteCount), 0.99);
                    current->changed();
                });
            },
            model.byteCount, state->hub);

        platform::HttpRequest request;
        request.url = state->hub.sourceURL(model);
        request.redirects = platform::RedirectPolicy::followIf(
            [delegate](const platform::Url& target) { return delegate->allowsRedirect(target); });

        watchForStall(*state->queue, watch, delegate, 0);
        const platform::HttpDownload result = co_await platform::background([&](std::stop_token stop) {
            try {
                return fetchModelFile(request, *delegate, temporary, stop,
                                      std::string(ModelDownloadService::kSizeMismatch));
            } catch (const platform::HttpError& error) {
                // Stopped by the watchdog rather than by the user.
                if (error.kind() == platform::HttpErrorKind::cancelled && watch->stalled)
                    throw ProviderError(std::string(ModelDownloadService::kStalled));
                throw;
            }
        });
        watch->ended = true;
        if (result.response.status < 200 || result.response.status > 299)
            throw ProviderError(std::string(ModelDownloadService::kUnsuccessfulResponse));
        co_await platform::checkCancellation();

        state->status = ModelDownloadService::kVerifyingStatus;
        state->changed();
        co_await platform::background(
            [&](std::stop_token stop) { ModelDownloadService::verifyFile(temporary, model, stop); });
        co_await platform::checkCancellation();

        // Past the last check a cancellation no longer stops anything: the file is installed whole or not at
        // all, and the status says which.
        const auto installation =
            platform::spawn(*state->queue, [temporary, destination, directory = state->directory] {
                return installInBackground(temporary, destination, directory);
            });
        co_await installation.completion();
        installation.result();

        state->progress = 1.0;
        state->installed[model.id] = destination;
        state->status = model.name + " is ready.";
    } catch (...) {
        failure = std::current_exception();
    }
    watch->ended = true;

    if (!temporary.empty()) {
        platform::removeIgnoringErrors(temporary);
    }
    if (failure) {
        const bool cancelled = state->task.isCancelled() || platform::isCancellation(failure);
        state->status = cancelled ? std::string(ModelDownloadService::kCancelledStatus)
                                  : platform::describe(failure, "The operation could not be completed.");
        if (!cancelled)
            state->failure = ModelDownloadService::Failure{model.id, state->status};
    }
    state->activeModelID.reset();
    state->task = {};
    state->changed();
}

platform::Task<void> runVerification(StateReference reference, std::filesystem::path directory,
                                     std::vector<LocalModelDescriptor> catalog) {
    std::map<std::string, std::filesystem::path> verified;
    for (const auto& model : catalog) {
        co_await platform::checkCancellation();
        if (reference.expired())
            co_return;
        const std::filesystem::path candidate = directory / model.filename;
        std::error_code error;
        if (!std::filesystem::exists(candidate, error))
            continue;
        bool passed = false;
        try {
            co_await platform::background(
                [&](std::stop_token stop) { ModelDownloadService::verifyFile(candidate, model, stop); });
            passed = true;
        } catch (const platform::CancellationError&) {
            throw;
        } catch (...) {
            // A file that fails is left where it is and simply not listed.
        }
        if (passed)
            verified.emplace(model.id, candidate);
    }
    co_await platform::checkCancellation();
    const auto state = reference.lock();
    if (!state)
        co_return;
    // A model that a download installed meanwhile keeps its entry.
    state->installed.insert(verified.begin(), verified.end());
    state->isChecking = false;
    state->changed();
}

} // namespace

std::filesystem::path ModelDownloadService::defaultDirectory() {
    return platform::paths::dataHome() / "Vellorquin" / "Models";
}

ModelDownloadService::ModelDownloadService(platform::MainQueue& queue,
                                           std::optional<std::filesystem::path> directory,
                                           WhisperModelHub hub)
    : state_(std::make_shared<ModelDownloadState>()) {
    state_->queue = &queue;
    state_->directory = directory ? std::move(*directory) : defaultDirectory();
    state_->hub = std::move(hub);
    refresh();
}

ModelDownloadService::~ModelDownloadService() {
    state_->onChange = nullptr;
}

const std::filesystem::path& ModelDownloadService::directory() const {
    return state_->directory;
}

const std::vector<LocalModelDescriptor>& ModelDownloadService::catalog() const {
    return state_->hub.catalog;
}

double ModelDownloadService::progress() const {
    return state_->progress;
}

const std::optional<std::string>& ModelDownloadService::activeModelID() const {
    return state_->activeModelID;
}

const std::string& ModelDownloadService::status() const {
    return state_->status;
}

const std::optional<ModelDownloadService::Failure>& ModelDownloadService::failure() const {
    return state_->failure;
}

const std::map<std::string, std::filesystem::path>& ModelDownloadService::installed() const {
    return state_->installed;
}

bool ModelDownloadService::isChecking() const {
    return state_->isChecking;
}

platform::TaskHandle<void> ModelDownloadService::task() const {
    return state_->task;
}

platform::TaskHandle<void> ModelDownloadService::verificationTask() const {
    return state_->verificationTask;
}

void ModelDownloadService::setOnChange(std::function<void()> callback) {
    state_->onChange = std::move(callback);
}

void ModelDownloadService::download(const LocalModelDescriptor& model) {
    ModelDownloadState& state = *state_;
    if (state.activeModelID || !state.isCatalogRow(model))
        return;
    state.activeModelID = model.id;
    state.failure.reset();
    state.progress = 0;
    state.status = "Downloading " + model.name + "…";
    state.task = platform::spawn(
        *state.queue, [reference = StateReference(state_), model] { return runDownload(reference, model); });
    state.changed();
}

void ModelDownloadService::remove(const LocalModelDescriptor& model) {
    ModelDownloadState& state = *state_;
    if (state.activeModelID == model.id || !state.isCatalogRow(model))
        return;
    // Through the check of the folder that holds the models: a folder refused keeps the model.
    const std::optional<platform::FileDescriptor> folder = folderOf(state.directory).open(false);
    if (folder && ::unlinkat(folder->get(), model.filename.c_str(), 0) != 0 && errno != ENOENT)
        platform::throwErrno("Could not remove " + (state.directory / model.filename).string());
    state.installed.erase(model.id);
    state.changed();
}

void ModelDownloadService::refresh() {
    ModelDownloadState& state = *state_;
    state.verificationTask.cancel();
    state.installed.clear();
    state.isChecking = true;
    state.verificationTask =
        platform::spawn(*state.queue, [reference = StateReference(state_), directory = state.directory,
                                       catalog = state.hub.catalog] {
            return runVerification(reference, directory, catalog);
        });
    state.changed();
}

void ModelDownloadService::verifyFile(const std::filesystem::path& file, const LocalModelDescriptor& model,
                                      std::stop_token stop) {
    struct stat attributes {};
    if (::lstat(file.c_str(), &attributes) != 0)
        platform::throwErrno("Could not examine " + file.string());
    if (static_cast<std::int64_t>(attributes.st_size) != model.byteCount)
        throw ProviderError(std::string(kSizeMismatch));

    std::ifstream in(file, std::ios::binary);
    if (!in)
        platform::throwErrno("Could not read " + file.string());
    platform::crypto::Sha256Hasher hasher;
    if (stop.stop_requested())
        throw platform::CancellationError();
    std::vector<char> block(kHashBlockBytes);
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize count = in.gcount();
        if (count <= 0)
            break;
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(count)));
        if (stop.stop_requested())
            throw platform::CancellationError();
    }
    if (in.bad())
        throw platform::SystemError("Could not read " + file.string() + ".", EIO);
    if (platform::crypto::hex(hasher.finish()) != model.sha256)
        throw ProviderError(std::string(kChecksumMismatch));
}

} // namespace vellorquin
