#pragma once

#include "app/workflows/workflow_action_running.h"
#include "platform/desktop_launcher.h"
#include "platform/window_system.h"

#include <memory>
#include <string>
#include <string_view>

namespace vellorquin {

// The desktop's runner of workflow actions. Applications are named by desktop file ID and found among the
// installed ones (DesktopFileIndex); one that already shows a window is activated, else it is started from
// its desktop file; then its window is placed as the action asks (DesktopWindowPlacement). Addresses and
// searches open in the user's https handler. Delays sleep on the main queue's clock. Holds no state of a run.
class SystemWorkflowRunner final : public WorkflowActionRunning {
public:
    static constexpr std::string_view kNotInstalled = "The selected app is not installed.";
    static constexpr std::string_view kURLNotOpened = "Could not open URL.";
    static constexpr std::string_view kSearchNotOpened = "Could not open search.";

    // `windows` is null in a session without an X display: applications still start, but none is found,
    // activated or placed.
    SystemWorkflowRunner(std::unique_ptr<platform::DesktopLauncher> launcher,
                         platform::WindowSystem* windows);

    // Throws ProviderError with the sentence to show, or CancellationError.
    platform::Task<void> perform(WorkflowAction action) override;

    // The web search of a text: https://www.google.com/search?q= and the text, untrimmed, with every byte
    // but the unreserved characters of RFC 3986 percent-encoded (so "+" stays a plus, not a space).
    static std::string searchAddress(std::string_view text);

private:
    platform::Task<void> openApp(WorkflowAction action);

    std::unique_ptr<platform::DesktopLauncher> launcher_;
    platform::WindowSystem* windows_;
};

} // namespace vellorquin
