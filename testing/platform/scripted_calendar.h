#pragma once

#include "platform/calendar.h"
#include "platform/change_observers.h"
#include "platform/main_queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A calendar for tests: its permission, its events and the answer to an access request are set by the test;
// the answer comes after `answerDelay` on the queue's clock, so that a test can act while a request waits.
// The test announces changes to whoever observes.
class ScriptedCalendar final : public Calendar {
public:
    CalendarAuthorization status = CalendarAuthorization::notDetermined;
    std::vector<CalendarEvent> storedEvents; // returned as they are, whatever the query
    // How long a read takes on the queue's clock, so that a test can act while one runs.
    MainQueue::Duration readDelay = MainQueue::Duration::zero();
    // The answer to the next request: granted (status becomes full access), refused (status becomes
    // `statusAfterRefusal`) or a failure with this message.
    bool grants = true;
    CalendarAuthorization statusAfterRefusal = CalendarAuthorization::notDetermined;
    std::optional<std::string> failure;
    MainQueue::Duration answerDelay = std::chrono::seconds(1);

    int requests = 0;
    int reads = 0;
    int observations = 0;
    EventQuery lastQuery; // of the latest read

    CalendarAuthorization authorizationStatus() override { return status; }

    Task<bool> requestFullAccess() override {
        ++requests;
        co_await sleepFor(answerDelay);
        if (failure)
            throw Error(*failure);
        status = grants ? CalendarAuthorization::fullAccess : statusAfterRefusal;
        co_return grants;
    }

    Task<std::vector<CalendarEvent>> events(EventQuery query) override {
        ++reads;
        lastQuery = std::move(query);
        if (readDelay > MainQueue::Duration::zero())
            co_await sleepFor(readDelay);
        co_return status == CalendarAuthorization::fullAccess ? storedEvents : std::vector<CalendarEvent>();
    }

    std::shared_ptr<void> observeChanges(std::function<void()> changed) override {
        ++observations;
        return observers_.add(std::move(changed));
    }

    // Calls every observer whose token is still held.
    void announceChange() { observers_.notify(); }

    // Observers whose tokens are still held.
    int activeObservers() const { return observers_.held(); }

private:
    ChangeObservers observers_;
};

} // namespace platform
