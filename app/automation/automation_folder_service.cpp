#include "app/automation/automation_folder_service.h"

#include "app/library/provider_error.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/json.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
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

bool ownedDirectory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

FileDescriptor openRoot(const std::filesystem::path& root) {
    FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        platform::throwErrno("Could not open " + root.string());
    return fd;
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

// Makes sure one folder of the protocol exists as a private folder of this user and opens it. Something in
// the way that is not such a folder (a link, even to a real folder, a file, another user's folder) is
// refused.
FileDescriptor prepare(int parent, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, 0) != 0 && ::mkdirat(parent, name.c_str(), 0700) != 0)
        platform::throwErrno("Could not create " + path.string());
    FileDescriptor fd = openFolder(parent, path);
    if (::fchmod(fd.get(), 0700) != 0)
        platform::throwErrno("Could not make " + path.string() + " private");
    return fd;
}

// Opens one folder of the protocol for a pass, making it again (private) when it has gone since the start:
// a client or a clean-up that removed it does not stop automation for good.
FileDescriptor openOrMakeFolder(int parent, const std::filesystem::path& path) {
    const bool made = ::mkdirat(parent, path.filename().c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        platform::throwErrno("Could not create " + path.string());
    FileDescriptor fd = openFolder(parent, path);
    if (made && ::fchmod(fd.get(), 0700) != 0)
        platform::throwErrno("Could not make " + path.string() + " private");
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

double unixSeconds(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace

AutomationFolderService::AutomationFolderService(platform::MainQueue& queue, std::filesystem::path root,
                                                 std::function<platform::Date()> clock)
    : queue_(queue), root_(std::move(root)),
      clock_(clock ? std::move(clock) : [] { return platform::Date::now(); }),
      directory_(root_ / "Automation") {}

AutomationFolderService::~AutomationFolderService() {
    timer_.invalidate();
}

void AutomationFolderService::start(Handler handler) {
    stop();
    try {
        const FileDescriptor root = openRoot(root_);
        const FileDescriptor automation = prepare(root.get(), directory_);
        prepare(automation.get(), directory_ / "inbox");
        prepare(automation.get(), directory_ / "replies");
        readAnswered(automation.get());
    } catch (const std::exception& failure) {
        error_ = std::string(kStartFailure) + failure.what();
        return;
    }
    handler_ = std::move(handler);
    error_.reset();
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
        pass(now);
    } catch (const std::exception& failure) {
        error_ = std::string(kPassFailure) + failure.what();
    }
}

std::optional<AutomationReply> AutomationFolderService::answer(const platform::Uuid& id,
                                                               const std::string& bytes, platform::Date now) {
    std::optional<AutomationCommand> command;
    try {
        command = AutomationCommand::fromJson(platform::parseJson(bytes), "");
    } catch (const std::exception&) {
    }
    if (!command || command->id != id)
        return AutomationReply::failure(std::string(automation_messages::kInvalidRequest));
    if (const auto earlier = executed_.find(id); earlier != executed_.end())
        return earlier->second.reply; // it ran: a request runs once
    const double age = now.unixSeconds() - command->createdAt;
    if (age < -kNewestRequest || age > kOldestRequest)
        return AutomationReply::failure(std::string(automation_messages::kExpired));
    if (!isAutomationAction(command->action))
        return AutomationReply::failure(std::string(automation_messages::kUnsupportedAction));

    awaiting_ = id;
    const auto returned = std::make_shared<bool>(false);
    Respond respond = [this, alive = std::weak_ptr(lifetime_), id, ranAt = now.unixSeconds(), returned,
                       given = std::make_shared<bool>(false)](AutomationReply reply) {
        if (alive.expired() || std::exchange(*given, true))
            return;
        executed_[id] = {std::move(reply), ranAt};
        executedUnwritten_ = true;
        if (awaiting_ == id)
            awaiting_.reset();
        if (*returned && running())
            schedulePass(); // a reply given later is written without waiting for the timer
    };
    const Handler handler = handler_; // a copy: the handler may stop this service
    try {
        handler(*command, std::move(respond));
    } catch (...) {
        if (awaiting_ == id)
            awaiting_.reset();
        throw;
    }
    *returned = true;
    if (awaiting_ == id)
        return std::nullopt;
    return executed_.at(id).reply;
}

void AutomationFolderService::pass(platform::Date now) {
    using platform::private_files::writeAtomicallyUnflushedAt;
    const FileDescriptor root = openRoot(root_);
    const FileDescriptor automation = openOrMakeFolder(root.get(), directory_);
    writeAtomicallyUnflushedAt(
        automation.get(), "status.json",
        platform::writeJson({{"pid", static_cast<double>(::getpid())}, {"updatedAt", now.unixSeconds()}}));
    const FileDescriptor inbox = openOrMakeFolder(automation.get(), directory_ / "inbox");
    const FileDescriptor replies = openOrMakeFolder(automation.get(), directory_ / "replies");
    if (std::erase_if(executed_, [&](const auto& entry) {
            return now.unixSeconds() - entry.second.at > kReplyLifetime;
        }) > 0)
        executedUnwritten_ = true;

    std::size_t handled = 0;
    for (const std::string& name : sortedNames(inbox.get(), directory_ / "inbox")) {
        if (handled == kRequestsPerPass || awaiting_)
            break;
        const std::optional<platform::Uuid> id = requestID(name);
        if (!id)
            continue;
        platform::private_files::ReadResult request =
            platform::private_files::readAt(inbox.get(), name, privateFile(kMaximumRequestBytes));
        if (request.outcome != platform::private_files::ReadResult::Outcome::read)
            continue; // not a request of this user: left untouched, looked at again on every pass

        const std::optional<AutomationReply> reply = answer(*id, request.bytes, now);
        if (!reply)
            break; // the request stays until a pass writes the reply it is given
        // Remembered on disk before a client can see the reply: a program started again never runs it twice.
        writeAnswered(automation.get());
        writeAtomicallyUnflushedAt(replies.get(), id->lowercaseString() + ".json",
                                   platform::writeJson(reply->toJson()));
        if (::unlinkat(inbox.get(), name.c_str(), 0) != 0)
            platform::throwErrno("Could not remove " + (directory_ / "inbox" / name).string());
        ++handled;
        if (!handler_)
            return; // the handler stopped the service
    }

    writeAnswered(automation.get());

    for (const std::string& name : sortedNames(replies.get(), directory_ / "replies")) {
        struct stat st {};
        if (!requestID(name) || ::fstatat(replies.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (now.unixSeconds() - unixSeconds(st.st_mtim) > kReplyLifetime &&
            readsAsPrivateFile(replies.get(), name, kMaximumRequestBytes)) {
            ::unlinkat(replies.get(), name.c_str(), 0);
        }
    }
}

void AutomationFolderService::readAnswered(int automation) {
    const platform::private_files::ReadResult record =
        platform::private_files::readAt(automation, kAnsweredFile, privateFile(kMaximumAnsweredBytes));
    if (record.outcome != platform::private_files::ReadResult::Outcome::read)
        return; // none yet, or not a file of ours: nothing in it is trusted
    platform::Json answered;
    try {
        answered = platform::parseJson(record.bytes);
    } catch (const std::exception&) {
        return;
    }
    if (!answered.is_object())
        return;
    for (const auto& [key, value] : answered.items()) {
        const std::optional<platform::Uuid> id = platform::Uuid::parse(key);
        if (!id || !value.is_object())
            continue;
        try {
            const platform::JsonObjectReader entry(value, key);
            // What this run holds already is newer than what an earlier run wrote.
            executed_.try_emplace(*id, Executed{AutomationReply::fromJson(value.at("reply"), key),
                                                entry.required<double>("at")});
        } catch (const std::exception&) {
            // An entry that does not read is left out; the others still count.
        }
    }
}

void AutomationFolderService::writeAnswered(int automation) {
    if (!executedUnwritten_)
        return;
    if (executed_.empty()) {
        if (::unlinkat(automation, kAnsweredFile, 0) != 0 && errno != ENOENT)
            platform::throwErrno("Could not remove " + (directory_ / kAnsweredFile).string());
    } else {
        platform::Json answered = platform::Json::object();
        for (const auto& [id, executed] : executed_)
            answered[id.lowercaseString()] = {{"at", executed.at}, {"reply", executed.reply.toJson()}};
        platform::private_files::writeAtomicallyUnflushedAt(automation, kAnsweredFile,
                                                            platform::writeJson(answered));
    }
    executedUnwritten_ = false;
}

} // namespace vellorquin
