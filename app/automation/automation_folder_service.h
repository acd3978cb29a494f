#pragma once

#include "app/automation/automation_service.h"
#include "platform/date.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellorquin {

// The automation folder: while running it polls "Automation/inbox" of the library folder every 0.35 s,
// answers each private request file of this user ("<UUID>.json") in "Automation/replies" and removes it, and
// rewrites "Automation/status.json" (process id and time) on every pass. Each pass opens its folders without
// following links and works relative to them, so a folder swapped for a link is never followed. Replies older
// than 120 s are removed. Main thread only.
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

    platform::MainQueue& queue_;
    std::filesystem::path root_;
    std::function<platform::Date()> clock_;
    std::optional<std::string> error_;
    std::filesystem::path directory_;
    platform::RepeatingTimer timer_;
    Handler handler_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the timer's posted passes hold it weakly
};

} // namespace vellorquin
