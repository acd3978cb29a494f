#pragma once

#include "app/automation/automation_service.h"
#include "platform/date.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vellorquin {

// The automation folder: while running it polls "Automation/inbox" of the library folder every 0.35 s,
// answers each private request file of this user ("<UUID>.json") in "Automation/replies" and removes it, and
// rewrites "Automation/status.json" (process id and time) on every pass. Each pass opens its folders without
// following links and works relative to them, so a folder swapped for a link is never followed; a folder of
// the protocol that has gone is made again. Replies older than 120 s are removed.
//
// A request runs at most once: every id that ran is remembered for as long as its reply is kept, which is
// longer than a request stays valid, and a request of that id seen again (written again, or left in the inbox
// because its reply could not be written or it could not be removed) is answered with the reply it first got.
// The ids that ran, with their replies, are kept in "Automation/answered.json" too, written before the reply
// appears, so that a later run of the program answers a replay the same way instead of running it again.
// While a reply is awaited from the handler no other request runs; the next pass writes it. The first pass of
// a start runs from the queue, never inside the caller of start(). Main thread only.
class AutomationFolderService final : public AutomationService {
public:
    static constexpr std::chrono::milliseconds kPollInterval{350};
    static constexpr std::size_t kRequestsPerPass = 20;
    static constexpr std::size_t kMaximumRequestBytes = 65'536;
    static constexpr std::size_t kMaximumStatusBytes = 4'096;
    // Far above what two minutes of replies at 20 a pass take; a larger file is not read.
    static constexpr std::size_t kMaximumAnsweredBytes = 8 << 20;
    static constexpr double kOldestRequest = 30; // seconds before the pass
    static constexpr double kNewestRequest = 5;  // seconds after the pass, for a client's clock running ahead
    static constexpr double kReplyLifetime = 120; // seconds since a reply was last written
    static_assert(kReplyLifetime >= kOldestRequest + kNewestRequest,
                  "an id that ran is remembered for at least as long as its request could be accepted");

    // `root` is the library folder; `clock` gives the wall-clock time of each pass (Date::now when empty).
    AutomationFolderService(platform::MainQueue& queue, std::filesystem::path root,
                            std::function<platform::Date()> clock = {});
    ~AutomationFolderService() override;
    AutomationFolderService(const AutomationFolderService&) = delete;
    AutomationFolderService& operator=(const AutomationFolderService&) = delete;

    void start(Handler handler) override;
    void stop() override;
    const std::optional<std::string>& error() const override { return error_; }

    // One polling pass at `now`; nothing at all while stopped.
    void poll(platform::Date now);

    const std::filesystem::path& directory() const { return directory_; }
    bool running() const { return static_cast<bool>(handler_); }

private:
    void pass(platform::Date now);
    void schedulePass();
    // The reply to one request; none while the handler has not given it yet.
    std::optional<AutomationReply> answer(const platform::Uuid& id, const std::string& bytes,
                                          platform::Date now);
    // Adds the ids another run answered, from "answered.json" in the open "Automation" folder.
    void readAnswered(int automation);
    // Writes the ids that ran into "answered.json" when they changed since the last write (removed when
    // none).
    void writeAnswered(int automation);

    struct Executed {
        AutomationReply reply;
        double at = 0; // Unix seconds of the pass that ran it
    };

    platform::MainQueue& queue_;
    std::filesystem::path root_;
    std::function<platform::Date()> clock_;
    std::optional<std::string> error_;
    std::filesystem::path directory_;
    platform::RepeatingTimer timer_;
    Handler handler_;
    // The requests that ran and their replies, for kReplyLifetime after they ran; kept across restarts of
    // the service and, through "answered.json", of the program.
    std::map<platform::Uuid, Executed> executed_;
    bool executedUnwritten_ = false; // executed_ changed since "answered.json" was last written
    // The request whose reply the handler has yet to give; kept across restarts, as its action runs.
    std::optional<platform::Uuid> awaiting_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the timer's posted passes hold it weakly
};

} // namespace vellorquin
