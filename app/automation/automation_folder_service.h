#pragma once

#include "app/automation/answered_requests.h"
#include "app/automation/automation_service.h"
#include "platform/date.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"
#include "platform/task.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace vellorquin {

// The automation folder: while running it polls "Automation/inbox" of the library folder every 0.35 s,
// answers each private request file of this user ("<UUID>.json") in "Automation/replies" and removes it, and
// rewrites "Automation/status.json" (process id and time) on every pass. Each pass opens the library folder
// through the check that the library's saves take (LibraryFolder), and its own folders without following
// links, and works relative to them, so a folder swapped for a link is never followed; a folder of the
// protocol that has gone is made again. Replies older than 120 s are removed.
//
// A request runs at most once. Its id is claimed in "Automation/answered.json", on the disk, before its
// action runs, and the action's reply follows there before it appears in "replies"; ids are remembered for as
// long as replies are kept, which is longer than a request stays valid, and a request still waiting for its
// reply to be written is remembered until it is gone: a reply the disk refused (full, say) is written by a
// later pass, whenever that can be, and the other requests are answered meanwhile. A request of an id seen
// again (written again, left in the inbox because its reply could not be written or it could not be removed,
// or seen by a later run of the program) is answered with its first reply, or, when its action was cut off
// before it replied (the program ended), with automation_messages::kInterrupted: it may have run.
//
// A pass rewrites the status at once; its requests are answered in turn by a task on the queue, which leaves
// the writes of "answered.json" to other threads and waits for them and for each reply of the handler. While
// that task runs, later passes only rewrite the status: no other request runs meanwhile. The first pass of a
// start runs from the queue, never inside the caller of start(). Main thread only.
class AutomationFolderService final : public AutomationService {
public:
    static constexpr std::chrono::milliseconds kPollInterval{350};
    static constexpr std::size_t kRequestsPerPass = 20;
    static constexpr std::size_t kMaximumRequestBytes = 65'536;
    static constexpr std::size_t kMaximumStatusBytes = 4'096;
    // The most of "answered.json" that is read (its end, when it holds lines): far above what the ids it
    // keeps take, a bound for a file grown by something else.
    static constexpr std::size_t kMaximumAnsweredBytes = 16 << 20;
    static constexpr double kOldestRequest = 30; // seconds before the pass
    static constexpr double kNewestRequest = 5;  // seconds after the pass, for a client's clock running ahead
    static constexpr double kReplyLifetime = 120; // seconds since a reply was last written
    static_assert(kReplyLifetime >= kOldestRequest + kNewestRequest,
                  "an id that ran is remembered for at least as long as its request could be accepted");
    static_assert(AnsweredRequests::kMaximumEntries >=
                      kRequestsPerPass *
                          static_cast<std::size_t>(kReplyLifetime * 1000 / kPollInterval.count() + 1),
                  "the bound of remembered ids drops none that passes can have answered in their lifetime");

    // `root` is the library folder; `clock` gives the wall-clock time of each pass (Date::now when empty).
    AutomationFolderService(platform::MainQueue& queue, std::filesystem::path root,
                            std::function<platform::Date()> clock = {});
    ~AutomationFolderService() override;
    AutomationFolderService(const AutomationFolderService&) = delete;
    AutomationFolderService& operator=(const AutomationFolderService&) = delete;

    void start(Handler handler) override;
    void stop() override;
    const std::optional<std::string>& error() const override { return error_; }
    void setErrorHandler(ErrorHandler handler) override { errorHandler_ = std::move(handler); }

    // One polling pass at `now`: the status at once, the requests by a task on the queue; nothing at all
    // while stopped.
    void poll(platform::Date now);

    const std::filesystem::path& directory() const { return directory_; }
    bool running() const { return static_cast<bool>(handler_); }

private:
    void schedulePass();
    void setError(std::optional<std::string> error);
    struct Folders;
    Folders openFolders() const;
    platform::Task<> walk(platform::Date now);
    platform::Task<> answerRequests(platform::Date now);
    // The reply to a request that needs no action, or the command whose action gives it.
    std::variant<AutomationReply, AutomationCommand>
    settle(const platform::Uuid& id, const std::string& bytes, platform::Date now) const;
    platform::Task<AutomationReply> act(AutomationCommand command);
    void pruneReplies(int replies, platform::Date now) const;

    // "answered.json" in the open "Automation" folder: read once, at the first pass; a line appended for each
    // claim (flushed) and each reply; rewritten whole when it may hold anything else (after the reading, or a
    // write that failed), when most of its lines are of ids forgotten or answered since, and removed when no
    // id is remembered.
    platform::Task<> readAnswered(int automation, platform::Date now);
    platform::Task<> tidyAnswered(int automation);
    platform::Task<> recordAnswered(int automation, platform::Uuid id, bool flush);
    platform::Task<> rewriteAnswered(int automation);

    platform::MainQueue& queue_;
    std::filesystem::path root_;
    std::function<platform::Date()> clock_;
    std::optional<std::string> error_;
    ErrorHandler errorHandler_;
    std::filesystem::path directory_;
    platform::RepeatingTimer timer_;
    Handler handler_;
    // The requests that ran, or run, with their replies, for kReplyLifetime after they ran; kept across
    // restarts of the service and, through "answered.json", of the program.
    AnsweredRequests answered_;
    // Requests still in the inbox whose reply could not be written, or which could not be removed after it:
    // remembered, with their replies, until they are gone, however long that takes.
    std::set<platform::Uuid> unanswered_;
    bool answeredRead_ = false;
    // Whether "answered.json" holds only lines this run wrote (none, when there is no file), and how many.
    bool answeredKnown_ = false;
    std::size_t answeredLines_ = 0;
    // The task answering the requests of a pass; it outlives a stop, as the action it waits for runs on.
    platform::TaskHandle<> walk_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the timer's posted passes hold it weakly
};

} // namespace vellorquin
