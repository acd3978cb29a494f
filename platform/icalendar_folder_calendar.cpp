#include "platform/icalendar_folder_calendar.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/log_sinks.h"
#include "platform/paths.h"
#include "platform/time_zone_calendar.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

// Watches a calendar folder and its subfolders (new ones too) until it is destroyed, and posts `changed` to
// the main queue after each burst of changes. A post that arrives after the watch is gone does nothing.
class FolderWatch {
public:
    FolderWatch(MainQueue& queue, fs::path folder, icalendar::ReadLimits limits,
                std::function<void()> changed)
        : queue_(queue), folder_(std::move(folder)), limits_(limits),
          state_(std::make_shared<State>(std::move(changed))),
          inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (inotify_.get() < 0 || wake_.get() < 0)
            throwErrno("Watching the calendar folder");
        addWatches();
        thread_ = std::thread([this] { run(); });
    }

    ~FolderWatch() {
        state_->active = false;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

private:
    struct State {
        explicit State(std::function<void()> onChange) : changed(std::move(onChange)) {}
        std::function<void()> changed;
        bool active = true;               // main thread only
        std::atomic<bool> posted = false; // a change is on its way to the main queue
    };

    void addWatches() {
        std::vector<fs::path> folders{folder_};
        try {
            folders = icalendar::calendarFolders(folder_, limits_);
        } catch (const Error&) {
            // The folder is gone: its watch (if any) reported that; nothing more to watch.
        }
        for (const fs::path& folder : folders)
            ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchedEvents); // an existing watch stays
    }

    void run() {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        alignas(inotify_event) char buffer[16384];
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            bool any = false;
            while (::read(inotify_.get(), buffer, sizeof buffer) > 0)
                any = true;
            if (!any)
                continue;
            addWatches(); // folders made since
            if (state_->posted.exchange(true))
                continue;
            queue_.post([state = state_] {
                state->posted = false;
                if (state->active)
                    state->changed();
            });
        }
    }

    MainQueue& queue_;
    fs::path folder_;
    icalendar::ReadLimits limits_;
    std::shared_ptr<State> state_;
    FileDescriptor inotify_;
    FileDescriptor wake_;
    std::thread thread_;
};

} // namespace

fs::path ICalendarFolderCalendar::evolutionCalendarFolder() {
    return paths::dataHome() / "evolution" / "calendar";
}

fs::path ICalendarFolderCalendar::evolutionSourcesFolder() {
    return paths::configHome() / "evolution" / "sources";
}

ICalendarFolderCalendar::ICalendarFolderCalendar(MainQueue& queue, std::shared_ptr<UserDefaults> defaults,
                                                 std::shared_ptr<FileChooser> chooser,
                                                 std::optional<std::string> localZone,
                                                 icalendar::ReadLimits limits)
    : queue_(queue), defaults_(std::move(defaults)), chooser_(std::move(chooser)),
      localZone_(localZone ? *localZone : TimeZoneCalendar().timeZoneId()), limits_(limits) {}

std::optional<fs::path> ICalendarFolderCalendar::folder() const {
    const std::optional<std::string> chosen = defaults_->stringValue(kFolderKey);
    if (!chosen || chosen->empty())
        return std::nullopt;
    return fs::path(*chosen);
}

CalendarAuthorization ICalendarFolderCalendar::authorizationStatus() {
    const std::optional<fs::path> chosen = folder();
    if (!chosen)
        return CalendarAuthorization::notDetermined;
    std::error_code error;
    return fs::is_directory(*chosen, error) ? CalendarAuthorization::fullAccess
                                            : CalendarAuthorization::unavailable;
}

Task<bool> ICalendarFolderCalendar::requestFullAccess() {
    OpenFileRequest request;
    request.title = std::string(kChooserTitle);
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    std::error_code error;
    if (fs::is_directory(evolutionCalendarFolder(), error))
        request.startDirectory = evolutionCalendarFolder();
    const std::optional<fs::path> chosen = chooser_->chooseFileToOpen(request);
    if (!chosen)
        co_return false;
    defaults_->set(kFolderKey, fs::absolute(*chosen).lexically_normal().string());
    co_return true;
}

Task<std::vector<CalendarEvent>> ICalendarFolderCalendar::events(EventQuery query) {
    if (authorizationStatus() != CalendarAuthorization::fullAccess)
        co_return std::vector<CalendarEvent>();
    // The job owns all it reads, so that it may outlive this calendar.
    auto read = background([folder = *folder(), sources = evolutionSourcesFolder(), zone = localZone_,
                            limits = limits_, query = std::move(query)](std::stop_token stop) {
        try {
            return icalendar::readFolder(folder, query, sources, zone, limits, stop);
        } catch (const Error& failure) {
            log_sinks::writeSystemLog(log_sinks::SystemLogType::error, "Lumaret", "Calendar", failure.what());
            return std::vector<CalendarEvent>();
        }
    });
    co_return co_await std::move(read);
}

std::shared_ptr<void> ICalendarFolderCalendar::observeChanges(std::function<void()> changed) {
    const std::optional<fs::path> chosen = folder();
    if (!chosen)
        return std::make_shared<int>(0);
    try {
        return std::make_shared<FolderWatch>(queue_, *chosen, limits_, std::move(changed));
    } catch (const Error& failure) {
        log_sinks::writeSystemLog(log_sinks::SystemLogType::error, "Lumaret", "Calendar", failure.what());
        return std::make_shared<int>(0);
    }
}

} // namespace platform
