#pragma once

#include "platform/application_activity.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// A known meeting application: its desktop-file ID and the name shown for it. Several IDs share one name
// (the Flatpak and the distribution package of one application).
struct KnownMeetingApp {
    std::string_view id;
    std::string_view name;
};

// Tells the meeting suggestions which known meeting applications are open and which of them take microphone
// input now, so that the user may decide to record; starts nothing. While started it looks again every three
// seconds (the processes and the sound server's recording streams). Main thread only.
class MeetingAppDetector {
public:
    static constexpr auto kPollInterval = std::chrono::seconds(3);
    static constexpr std::string_view kMicrophonePrefix = "Meeting app using microphone: ";
    static constexpr std::string_view kOpenPrefix = "Meeting app open: ";

    // The known applications by their Linux desktop-file IDs. FaceTime has none on Linux, so it never
    // matches.
    static const std::vector<KnownMeetingApp>& knownApps();

    MeetingAppDetector(platform::MainQueue& queue, std::shared_ptr<platform::ApplicationActivity> activity);
    ~MeetingAppDetector();
    MeetingAppDetector(const MeetingAppDetector&) = delete;
    MeetingAppDetector& operator=(const MeetingAppDetector&) = delete;

    // Names of running known applications (by exact ID), each once, in ascending order.
    const std::vector<std::string>& openMeetingApps() const { return openMeetingApps_; }
    // Names of known applications with a process that takes audio input, each once, in ascending order.
    const std::vector<std::string>& activeMicrophoneApps() const { return activeMicrophoneApps_; }
    // The microphone users when there are any, else the open applications, else none.
    std::optional<std::string> statusText() const;
    bool isStarted() const { return timer_.isValid(); }

    // Refreshes, then (once) keeps looking every three seconds.
    void start();
    // Stops looking and empties both lists.
    void stop();
    // Recomputes both lists. `siteHost` is not used.
    void refresh(const std::optional<std::string>& siteHost = std::nullopt);

    // The sorted, unique names of the known applications among the IDs: an ID counts when it equals a known
    // one or lies under it (the known ID, ".", more: a helper process of the application).
    static std::vector<std::string> activeMeetingNames(const std::vector<std::string>& inputIds);

    // Called after every refresh and stop.
    void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }

private:
    void changed() const;

    platform::MainQueue& queue_;
    std::shared_ptr<platform::ApplicationActivity> activity_;
    std::vector<std::string> openMeetingApps_;
    std::vector<std::string> activeMicrophoneApps_;
    platform::RepeatingTimer timer_;
    std::function<void()> onChange_;
};

} // namespace vellorquin
