#pragma once

#include "platform/calendar.h"
#include "platform/file_chooser.h"
#include "platform/icalendar_reader.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The calendars of one folder of iCalendar files that the user chose: Evolution's calendar folder, or a
// folder that vdirsyncer or khal keep. Choosing the folder is the grant; it is kept in the user defaults.
// Changes are noticed through inotify on the folder and its subfolders.
class ICalendarFolderCalendar final : public Calendar {
public:
    static constexpr std::string_view kFolderKey = "calendarFolder";
    static constexpr std::string_view kChooserTitle = "Choose your calendar folder";

    // Evolution's calendar folder, $XDG_DATA_HOME/evolution/calendar, where the chooser opens when it exists.
    static std::filesystem::path evolutionCalendarFolder();
    // Where Evolution describes its calendars, $XDG_CONFIG_HOME/evolution/sources.
    static std::filesystem::path evolutionSourcesFolder();

    // Floating times are read in the system's time zone unless `localZone` names one.
    ICalendarFolderCalendar(MainQueue& queue, std::shared_ptr<UserDefaults> defaults,
                            std::shared_ptr<FileChooser> chooser, std::optional<std::string> localZone = {},
                            icalendar::ReadLimits limits = {});

    // Not determined before a folder was chosen; full access while the chosen folder is there; unavailable
    // once it is gone.
    CalendarAuthorization authorizationStatus() override;
    // Asks for the folder; false when the user cancels (nothing is kept then).
    Task<bool> requestFullAccess() override;
    // Reads the folder on a thread of its own; a failure to read it is logged and gives no events.
    Task<std::vector<CalendarEvent>> events(EventQuery query) override;
    // Without a chosen folder nothing is watched; a folder chosen later is watched by the next call.
    std::shared_ptr<void> observeChanges(std::function<void()> changed) override;

private:
    std::optional<std::filesystem::path> folder() const;

    MainQueue& queue_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<FileChooser> chooser_;
    std::string localZone_;
    icalendar::ReadLimits limits_;
};

} // namespace platform
