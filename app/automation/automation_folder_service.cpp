#include "app/automation/automation_folder_service.h"

#include "app/library/library_folder.h"
#include "app/library/provider_error.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/json.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace vellorquin {
namespace {

using platform::FileDescriptor;

constexpr std::string_view kDirectoryMessage =
    "The automation directory must be a real directory owned by the current user.";
constexpr std::string_view kStartFailure = "Local automation could not start: ";
constexpr std::string_view kPassFailure = "Local automation: ";
constexpr std::string_view kRequestExtension = ".json";
constexpr const char* kAnsweredFile = "answered.json";
// How every line of "answered.json" begins (its keys are written in order), and no earlier version's file.
constexpr std::string_view kLineStart = "{\"at\":";
// Lines of "answered.json" beyond twice the ids remembered before it is rewritten: a few passes' worth.
constexpr std::size_t kSpareAnsweredLines = 64;

bool ownedDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The library folder, through the check that every writer into it shares: a link, a file or another user's
// folder in its place is refused as the library's saves refuse it, and never written through.
FileDescriptor openRoot(const std::filesystem::path& root) {
    return LibraryFolder::open(root).takeDescriptor();
}

// Opens one folder of the protocol inside its open parent: never through a link, a directory of this user.
FileDescriptor openFolder(int parent, const std::filesystem::path& path) {
    FileDescriptor fd(
        ::openat(parent, path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw ProviderError(std::string(kDirectoryMessage));
        platform::throwErrno("Could not open " + path.string());
    }
    if (!ownedDirectory(fd.get()))
        throw ProviderError(std::string(kDirectoryMessage));
    return fd;
}

// Makes an open folder of the protocol private (0700). On a file system that keeps no permissions (FAT,
// exFAT) it cannot be, and a request there could not be told from another user's: automation is off there,
// and says where and why.
void makePrivate(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        platform::throwErrno("Could not examine " + path.string());
    std::optional<std::string> kept;
    try {
        kept = platform::private_files::restrictMode(fd, st.st_mode, 0700);
    } catch (const platform::SystemError& error) {
        throw platform::SystemError("Could not make " + path.string() +
                                        " private: " + std::generic_category().message(error.code()),
                                    error.code());
    }
    if (kept)
        throw ProviderError("The automation directory " + path.string() + " cannot be made private (" +
                            *kept +
                            "), so a request there could be another user's; automation is off there.");
}

// Makes sure one folder of the protocol exists as a private folder of this user and opens it. Something in
// the way that is not such a folder (a link, even to a real folder, a file, another user's folder) is
// refused.
FileDescriptor prepare(int parent, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, 0) != 0 && ::mkdirat(parent, name.c_str(), 0700) != 0)
        platform::throwErrno("Could not create " + path.string());
    FileDescriptor fd = openFolder(parent, path);
    makePrivate(fd.get(), path);
    return fd;
}

// Opens one folder of the protocol for a pass, making it again (private) when it has gone since the start:
// a client or a clean-up that removed it does not stop automation for good.
FileDescriptor openOrMakeFolder(int parent, const std::filesystem::path& path) {
    const bool made = ::mkdirat(parent, path.filename().c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        platform::throwErrno("Could not create " + path.string());
    FileDescriptor fd = openFolder(parent, path);
    if (made)
        makePrivate(fd.get(), path);
    return fd;
}

std::vector<std::string> sortedNames(int folder, const std::filesystem::path& path) {
    std::optional<std::vector<std::string>> names = platform::entryNames(folder);
    if (!names)
        platform::throwErrno("Could not list " + path.string());
    std::sort(names->begin(), names->end());
    return std::move(*names);
}

// The id of a request or reply name "<UUID>.json" (either letter case in the UUID, the extension exactly).
std::optional<platform::Uuid> requestID(std::string_view name) {
    if (name.size() <= kRequestExtension.size() || !name.ends_with(kRequestExtension))
        return std::nullopt;
    return platform::Uuid::parse(name.substr(0, name.size() - kRequestExtension.size()));
}

platform::private_files::ReadRules privateFile(std::size_t maximumBytes) {
    return {.maximumBytes = maximumBytes,
            .owner = ::getuid(),
            .refuseSharedMode = true,
            .refuseOtherLinks = true}; // a hard link may name a file that was never meant for this folder
}

bool readsAsPrivateFile(int folder, const std::string& name, std::size_t maximumBytes) {
    return platform::private_files::readAt(folder, name, privateFile(maximumBytes)).outcome ==
           platform::private_files::ReadResult::Outcome::read;
}

// Up to `count` bytes of "answered.json" from `offset`, fewer at its end.
std::string answeredBytes(int fd, std::size_t offset, std::size_t count) {
    std::optional<std::string> bytes = platform::readUpTo(fd, offset, count);
    if (!bytes)
        platform::throwErrno(std::string("Could not read ") + kAnsweredFile);
    return std::move(*bytes);
}

struct AnsweredFile {
    AnsweredRequests answered;
    bool present = false; // something is at the name, read or not
};

// Reads "answered.json" of the open folder. Of a file larger than the bound, the lines of this version are
// read from the end (the newest), an earlier version's object from the start; either way a cut piece at the
// edge counts for nothing. Anything but a private file of this user is not trusted and not read.
AnsweredFile readAnsweredFile(int automation) {
    using Outcome = platform::private_files::ReadResult::Outcome;
    constexpr std::size_t bound = AutomationFolderService::kMaximumAnsweredBytes;
    const platform::private_files::OpenedFile opened = platform::private_files::openAt(
        automation, kAnsweredFile, privateFile(std::numeric_limits<std::size_t>::max()));
    AnsweredFile file;
    file.present = opened.outcome != Outcome::absent;
    if (opened.outcome != Outcome::read)
        return file;
    const int fd = opened.file.get();
    if (opened.size <= bound) {
        file.answered.read(answeredBytes(fd, 0, opened.size));
    } else if (answeredBytes(fd, 0, kLineStart.size()) == kLineStart) {
        const std::string end = answeredBytes(fd, opened.size - bound, bound);
        const std::size_t firstWhole = end.find('\n');
        if (firstWhole != std::string::npos)
            file.answered.read(std::string_view(end).substr(firstWhole + 1));
    } else {
        file.answered.read(answeredBytes(fd, 0, bound));
    }
    return file;
}

} // namespace

struct AutomationFolderService::Folders {
    FileDescriptor root;
    FileDescriptor automation;
    FileDescriptor inbox;
    FileDescriptor replies;
};

AutomationFolderService::AutomationFolderService(platform::MainQueue& queue, std::filesystem::path root,
                                                 std::function<platform::Date()> clock)
    : queue_(queue), root_(std::move(root)),
      clock_(clock ? std::move(clock) : [] { return platform::Date::now(); }),
      directory_(root_ / "Automation") {}

AutomationFolderService::~AutomationFolderService() {
    timer_.invalidate();
    walk_.cancel(); // it resumes only to end, without touching the service
}

void AutomationFolderService::start(Handler handler) {
    stop();
    try {
        const FileDescriptor root = openRoot(root_);
        const FileDescriptor automation = prepare(root.get(), directory_);
        prepare(automation.get(), directory_ / "inbox");
        prepare(automation.get(), directory_ / "replies");
    } catch (const std::exception& failure) {
        setError(std::string(kStartFailure) + failure.what());
        return;
    }
    handler_ = std::move(handler);
    setError(std::nullopt);
    schedulePass();
    // Each firing polls from a task of its own.
    timer_ = platform::RepeatingTimer::schedule(queue_, kPollInterval, [this] { schedulePass(); });
}

// A pass that finds the service gone, or stopped, does nothing.
void AutomationFolderService::schedulePass() {
    queue_.post([this, alive = std::weak_ptr(lifetime_)] {
        if (!alive.expired())
            poll(clock_());
    });
}

void AutomationFolderService::stop() {
    timer_.invalidate();
    timer_ = {};
    handler_ = nullptr;
    // Only a status file that is still ours is removed; anything else in its place is left alone.
    try {
        const FileDescriptor root = openRoot(root_);
        const FileDescriptor automation = openFolder(root.get(), directory_);
        if (readsAsPrivateFile(automation.get(), "status.json", kMaximumStatusBytes))
            ::unlinkat(automation.get(), "status.json", 0);
    } catch (const std::exception&) {
        // No folder of ours: no status file to remove.
    }
}

void AutomationFolderService::poll(platform::Date now) {
    if (!handler_)
        return;
    try {
        const FileDescriptor root = openRoot(root_);
        const FileDescriptor automation = openOrMakeFolder(root.get(), directory_);
        platform::private_files::writeAtomicallyUnflushedAt(
            automation.get(), "status.json",
            platform::writeJson(
                {{"pid", static_cast<double>(::getpid())}, {"updatedAt", now.unixSeconds()}}));
    } catch (const std::exception& failure) {
        setError(std::string(kPassFailure) + failure.what());
        return;
    }
    answered_.forgetBefore(now.unixSeconds() - kReplyLifetime, unanswered_);
    if (!walk_.isDone())
        return; // the requests of an earlier pass are still being answered
    walk_ = platform::spawn(queue_, [this, alive = std::weak_ptr(lifetime_), now]() -> platform::Task<> {
        if (!alive.expired())
            co_await walk(now);
    });
}

AutomationFolderService::Folders AutomationFolderService::openFolders() const {
    Folders folders;
    folders.root = openRoot(root_);
    folders.automation = openOrMakeFolder(folders.root.get(), directory_);
    folders.inbox = openOrMakeFolder(folders.automation.get(), directory_ / "inbox");
    folders.replies = openOrMakeFolder(folders.automation.get(), directory_ / "replies");
    return folders;
}

platform::Task<> AutomationFolderService::walk(platform::Date now) {
    std::optional<std::string> failed;
    try {
        co_await answerRequests(now);
    } catch (const platform::CancellationError&) {
        throw; // the service has gone
    } catch (const std::exception& failure) {
        failed = std::string(kPassFailure) + failure.what();
    }
    if (failed || running()) // cleared only by a pass of a running service
        setError(std::move(failed));
}

void AutomationFolderService::setError(std::optional<std::string> error) {
    if (error == error_)
        return;
    error_ = std::move(error);
    if (errorHandler_)
        errorHandler_(error_);
}

platform::Task<> AutomationFolderService::answerRequests(platform::Date now) {
    Folders folders = openFolders();
    if (!answeredRead_)
        co_await readAnswered(folders.automation.get(), now);
    co_await tidyAnswered(folders.automation.get());

    // The time of each request: the pass's, and as much later as the actions before it took.
    const platform::MainQueue::TimePoint began = queue_.now();
    const auto timeNow = [&] {
        return platform::Date::fromUnixSeconds(now.unixSeconds() +
                                               std::chrono::duration<double>(queue_.now() - began).count());
    };
    std::size_t handled = 0;
    const std::vector<std::string> inbox = sortedNames(folders.inbox.get(), directory_ / "inbox");
    // A request its client took back owes no reply any more.
    std::erase_if(unanswered_, [&inbox](const platform::Uuid& id) {
        return std::ranges::none_of(inbox, [&id](const std::string& name) { return requestID(name) == id; });
    });
    std::optional<std::string> failure;
    for (const std::string& name : inbox) {
        if (!running())
            co_return; // stopped, by the handler or meanwhile: no other request is taken up
        if (handled == kRequestsPerPass)
            break;
        const std::optional<platform::Uuid> id = requestID(name);
        if (!id)
            continue;
        platform::private_files::ReadResult request =
            platform::private_files::readAt(folders.inbox.get(), name, privateFile(kMaximumRequestBytes));
        if (request.outcome != platform::private_files::ReadResult::Outcome::read)
            continue; // not a request of this user: left untouched, looked at again on every pass

        const platform::Date requestTime = timeNow();
        std::variant<AutomationReply, AutomationCommand> settled = settle(*id, request.bytes, requestTime);
        if (auto* command = std::get_if<AutomationCommand>(&settled)) {
            // On the disk before the action begins: a program that ends during the action never runs it
            // again.
            const double at = requestTime.unixSeconds();
            answered_.claim(*id, at);
            try {
                co_await recordAnswered(folders.automation.get(), *id, true);
            } catch (const platform::CancellationError&) {
                throw; // the service has gone
            } catch (const std::exception&) {
                answered_.forget(*id); // its action has not begun: a later pass may run it
                throw;
            }
            if (!running())
                co_return; // stopped meanwhile: no action runs, yet the claim stands (it is on the disk)
            AutomationReply reply = co_await act(std::move(*command));
            answered_.answer(*id, at, reply);
            // Remembered before a client can see the reply: a replay is answered with it, also after a
            // restart.
            co_await recordAnswered(folders.automation.get(), *id, false);
            settled = std::move(reply);
            folders = openFolders(); // the action may have taken long: the folders are opened again
        }
        try {
            platform::private_files::writeAtomicallyUnflushedAt(
                folders.replies.get(), id->lowercaseString() + ".json",
                platform::writeJson(std::get<AutomationReply>(settled).toJson()));
            if (::unlinkat(folders.inbox.get(), name.c_str(), 0) != 0)
                platform::throwErrno("Could not remove " + (directory_ / "inbox" / name).string());
        } catch (const std::exception& refused) {
            // It stays in the inbox, its reply remembered until a later pass has written it (its action does
            // not run again); the requests after it are answered meanwhile.
            if (!failure)
                failure = refused.what();
            unanswered_.insert(*id);
            continue;
        }
        unanswered_.erase(*id);
        ++handled;
    }
    if (running())
        pruneReplies(folders.replies.get(), timeNow());
    if (failure)
        throw platform::Error(*failure);
}

std::variant<AutomationReply, AutomationCommand> AutomationFolderService::settle(const platform::Uuid& id,
                                                                                 const std::string& bytes,
                                                                                 platform::Date now) const {
    std::optional<AutomationCommand> command;
    try {
        command = AutomationCommand::fromJson(platform::parseJson(bytes), "");
    } catch (const std::exception&) {
    }
    if (!command || command->id != id)
        return AutomationReply::failure(std::string(automation_messages::kInvalidRequest));
    // It ran, or may have: a request runs once.
    if (const AnsweredRequests::Entry* earlier = answered_.find(id))
        return earlier->reply ? *earlier->reply
                              : AutomationReply::failure(std::string(automation_messages::kInterrupted));
    const double age = now.unixSeconds() - command->createdAt;
    if (age < -kNewestRequest || age > kOldestRequest)
        return AutomationReply::failure(std::string(automation_messages::kExpired));
    if (!isAutomationAction(command->action))
        return AutomationReply::failure(std::string(automation_messages::kUnsupportedAction));
    return std::move(*command);
}

platform::Task<AutomationReply> AutomationFolderService::act(AutomationCommand command) {
    const Handler handler = handler_; // a copy: the handler may stop this service
    auto replied = platform::resumeWith<AutomationReply>([&](std::function<void(AutomationReply)> resume) {
        // The first reply counts, given at once or later on the queue.
        handler(command, [resume, given = std::make_shared<bool>(false)](AutomationReply reply) {
            if (!std::exchange(*given, true))
                resume(std::move(reply));
        });
    });
    co_return co_await replied;
}

void AutomationFolderService::pruneReplies(int replies, platform::Date now) const {
    for (const std::string& name : sortedNames(replies, directory_ / "replies")) {
        struct stat st {};
        if (!requestID(name) || ::fstatat(replies, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (now.unixSeconds() - platform::Date::fromTimespec(st.st_mtim).unixSeconds() > kReplyLifetime &&
            readsAsPrivateFile(replies, name, kMaximumRequestBytes)) {
            ::unlinkat(replies, name.c_str(), 0);
        }
    }
}

platform::Task<> AutomationFolderService::readAnswered(int automation, platform::Date now) {
    auto reading = platform::background([automation] { return readAnsweredFile(automation); });
    AnsweredFile file = co_await reading;
    // The first pass reads it, before any request of this service ran.
    answered_ = std::move(file.answered);
    answered_.forgetBefore(now.unixSeconds() - kReplyLifetime);
    answeredRead_ = true;
    answeredKnown_ = !file.present;
    answeredLines_ = 0;
}

platform::Task<> AutomationFolderService::tidyAnswered(int automation) {
    const bool due = !answeredKnown_ || (answered_.empty() && answeredLines_ > 0) ||
                     answeredLines_ > 2 * answered_.size() + kSpareAnsweredLines;
    if (due)
        co_await rewriteAnswered(automation);
}

platform::Task<> AutomationFolderService::recordAnswered(int automation, platform::Uuid id, bool flush) {
    if (!answeredKnown_) {
        co_await rewriteAnswered(automation); // flushed, with the id's entry
        co_return;
    }
    answeredKnown_ = false; // until the line is whole on the disk
    auto appending = platform::background([automation, line = answered_.line(id), flush] {
        platform::private_files::appendAt(automation, kAnsweredFile, line, flush);
    });
    co_await appending;
    answeredKnown_ = true;
    ++answeredLines_;
}

platform::Task<> AutomationFolderService::rewriteAnswered(int automation) {
    answeredKnown_ = false; // until the new file is in place
    const std::size_t lines = answered_.size();
    auto rewriting = platform::background([automation, answered = answered_] {
        if (!answered.empty())
            platform::private_files::writeAtomicallyAt(automation, kAnsweredFile, answered.text());
        else if (::unlinkat(automation, kAnsweredFile, 0) != 0 && errno != ENOENT)
            platform::throwErrno(std::string("Could not remove ") + kAnsweredFile);
    });
    co_await rewriting;
    answeredKnown_ = true;
    answeredLines_ = lines;
}

} // namespace vellorquin
