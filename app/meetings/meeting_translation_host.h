#pragma once

#include "app/meetings/live_meeting_translation.h"
#include "platform/main_queue.h"
#include "platform/translation.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vellorquin {

// Owns the on-device translation sessions of the live-translation controller for as long as the main window
// exists: it fills the controller's language list from the installed pairs, and whenever the controller asks
// for a new session (its session id changes while the on-device engine is selected) it opens one for the
// controller's pair and runs the controller's loop with two steps bound to it: prepare (open the session and
// translate a probe) and translate. A later id for the same pair restarts the action with a new session; no
// id, or the language-model engine, ends it. Destroying the host resets the controller.
//
// Main thread only; opening a session and translating run on background threads.
class MeetingTranslationHost {
public:
    MeetingTranslationHost(platform::MainQueue& queue, LiveMeetingTranslation& service,
                           std::shared_ptr<platform::Translation> translation);
    ~MeetingTranslationHost();
    MeetingTranslationHost(const MeetingTranslationHost&) = delete;
    MeetingTranslationHost& operator=(const MeetingTranslationHost&) = delete;

    // The pair a session is wanted for; none when no session is wanted.
    const std::optional<std::pair<std::string, std::string>>& configuration() const { return configuration_; }
    // How many session actions were started, for tests.
    int actionsStarted() const { return actions_; }

private:
    void sessionChanged();
    void startAction();

    platform::MainQueue& queue_;
    LiveMeetingTranslation& service_;
    std::shared_ptr<platform::Translation> translation_;
    std::optional<std::pair<std::string, std::string>> configuration_;
    platform::TaskHandle<void> action_;
    platform::TaskHandle<void> languages_;
    int actions_ = 0;
};

} // namespace vellorquin
