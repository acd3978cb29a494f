#pragma once

#include "app/capture/audio_input_device.h"
#include "app/core/sidebar_page.h"
#include "platform/application_chooser.h"
#include "platform/assistive_technologies.h"
#include "platform/permission_probe.h"
#include "platform/window_system.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellorquin {
class AppStore;
class CalendarMeetingService;
class MeetingAppDetector;
} // namespace vellorquin

namespace vellorquin::ui {

class SetupDestination;

// What the shell hands to every page: the store, and the desktop services that pages use besides it.
struct PageContext {
    AppStore& store;
    SetupDestination& setupDestination;
    std::shared_ptr<platform::PermissionProbe> permissions; // read from worker threads, so shared
    // The desktop's switch of assistive technologies, which pasting into other programs needs; null: not
    // known.
    std::shared_ptr<platform::AssistiveTechnologies> assistiveTechnologies;
    std::function<void(const std::string&)> copy; // puts text on the clipboard as plain text
    bool x11Session = true; // false without an X display: no global shortcuts, no pasting into other programs
    std::shared_ptr<platform::ApplicationChooser> applicationChooser; // the list of installed applications
    platform::WindowSystem* windows = nullptr; // the desktop's monitors; null without an X display
    // Opens a web address or a folder with the desktop's handler; false when no program of the desktop took
    // it (none is set up for it, or the one set up could not be started).
    std::function<bool(const std::string&)> openURL;
    std::function<std::vector<AudioInputDevice>()> microphones; // read when a page or its picker opens
    // The Configuration page leaves out its shared-folder and local-automation cards while the program has no
    // configuration sync and automation services.
    bool hideSyncAndAutomation = false;
    // The Meetings page's suggestions: each call makes a fresh calendar service or meeting-application
    // detector for a fresh suggestions card. Without them the page shows no suggestions.
    std::function<std::shared_ptr<CalendarMeetingService>()> makeCalendarMeetings;
    std::function<std::unique_ptr<MeetingAppDetector>()> makeMeetingAppDetector;
};

// The pages the main window can show. The sidebar lists exactly the registered pages, in the order of
// SidebarPage. A page is registered with a factory that builds a fresh widget each time the page is selected
// (so whatever the page held only in its own widgets is discarded when it is left).
class PageRegistry {
public:
    using Factory = std::function<QWidget*(PageContext&)>;

    void add(SidebarPage page, Factory factory);
    bool contains(SidebarPage page) const { return factories_.count(page) != 0; }
    // Registered pages in sidebar order.
    std::vector<SidebarPage> pages() const;
    // A new widget for a registered page; nullptr for another one.
    QWidget* make(SidebarPage page, PageContext& context) const;

private:
    std::map<SidebarPage, Factory> factories_;
};

// Registers every page that app/ui/pages provides; the one place where a new page joins the window.
void registerPages(PageRegistry& registry);
// Registers the settings pages, which app/ui/settings provides; registerPages calls it.
void registerSettingsPages(PageRegistry& registry);
// The first-run guide, which app/ui/pages provides too; the main window shows it in a sheet.
QWidget* makeWelcomeGuide(PageContext& context, QWidget* parent);

} // namespace vellorquin::ui
