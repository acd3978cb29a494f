#include "app/meetings/meeting_app_detector.h"

#include <algorithm>

namespace vellorquin {
namespace {

std::vector<std::string> sortedUnique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

const std::vector<KnownMeetingApp>& MeetingAppDetector::knownApps() {
    static const std::vector<KnownMeetingApp> apps = {
        {"us.zoom.Zoom", "Zoom"}, // Flathub
        {"Zoom", "Zoom"},         // Zoom's own package
        {"com.microsoft.Teams", "Microsoft Teams"},
        {"teams", "Microsoft Teams"},
        {"teams-for-linux", "Microsoft Teams"},
        {"com.github.IsmaelMartinez.teams_for_linux", "Microsoft Teams"},
        {"webex", "Webex"},
        {"com.slack.Slack", "Slack"},
        {"slack", "Slack"},
        {"com.discordapp.Discord", "Discord"},
        {"discord", "Discord"},
    };
    return apps;
}

MeetingAppDetector::MeetingAppDetector(platform::MainQueue& queue,
                                       std::shared_ptr<platform::ApplicationActivity> activity)
    : queue_(queue), activity_(std::move(activity)) {}

MeetingAppDetector::~MeetingAppDetector() {
    timer_.invalidate();
}

void MeetingAppDetector::changed() const {
    if (onChange_)
        onChange_();
}

std::optional<std::string> MeetingAppDetector::statusText() const {
    if (!activeMicrophoneApps_.empty())
        return std::string(kMicrophonePrefix) + joined(activeMicrophoneApps_);
    if (!openMeetingApps_.empty())
        return std::string(kOpenPrefix) + joined(openMeetingApps_);
    return std::nullopt;
}

std::vector<std::string> MeetingAppDetector::activeMeetingNames(const std::vector<std::string>& inputIds) {
    std::vector<std::string> names;
    for (const std::string& id : inputIds)
        for (const KnownMeetingApp& app : knownApps())
            if (id == app.id ||
                (id.size() > app.id.size() && id.starts_with(app.id) && id[app.id.size()] == '.')) {
                names.emplace_back(app.name);
                break;
            }
    return sortedUnique(std::move(names));
}

void MeetingAppDetector::refresh(const std::optional<std::string>&) {
    std::vector<std::string> open;
    for (const std::string& id : activity_->runningApplications())
        for (const KnownMeetingApp& app : knownApps())
            if (id == app.id) {
                open.emplace_back(app.name);
                break;
            }
    openMeetingApps_ = sortedUnique(std::move(open));
    activeMicrophoneApps_ = activeMeetingNames(activity_->applicationsTakingAudioInput());
    changed();
}

void MeetingAppDetector::start() {
    refresh();
    if (timer_.isValid())
        return;
    // The scan of the processes stands in for launch and quit notices, so each poll recomputes both lists.
    timer_ = platform::RepeatingTimer::schedule(queue_, kPollInterval, [this] { refresh(); });
}

void MeetingAppDetector::stop() {
    timer_.invalidate();
    timer_ = {};
    openMeetingApps_.clear();
    activeMicrophoneApps_.clear();
    changed();
}

} // namespace vellorquin
