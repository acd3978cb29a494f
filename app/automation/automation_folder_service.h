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
// following links and works relative to them, so a folder swapped for a link is never followed. Replies older
// than 120 s are removed.
//
// A request runs at most once: when its reply cannot be written or the request cannot be removed, a later
// pass writes the reply it already got instead of running it again. The first pass of a start runs from the
// queue, never inside the caller of start(). Main thread only.
class AutomationFolderService final : public AutomationService {
public:
    static constexpr std::chrono::milliseconds kPollInterval{350};
    static constexpr std::size_t kRequestsPerPass = 20;
    static constexpr std::size_t kMaximumRequestBytes = 65'536;
    static constexpr std::size_t kMaximumStatusBytes = 4'096;
    static constexpr double kOldestRequest = 30; // seconds before the pass
    static constexpr double kNewestRequest = 5;  // seconds after the pass, for a client's clock running ahead
    static constexpr double kReplyLifetime = 120; // seconds since a reply was last written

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
    AutomationReply answer(const platform::Uuid& id, const std::string& bytes, platform::Date now);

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
    // Requests that ran but whose reply could not be written or whose file could not be removed, until their
    // file is removed (or for at most kReplyLifetime); kept across restarts.
    std::map<platform::Uuid, Executed> executed_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the timer's posted passes hold it weakly
};

} // namespace vellorquin
