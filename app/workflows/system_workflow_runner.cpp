#include "app/workflows/system_workflow_runner.h"

#include "app/desktop/desktop_window_placement.h"
#include "app/library/provider_error.h"
#include "app/workflows/workflow_sharing.h"
#include "platform/desktop_entry.h"
#include "platform/url.h"

#include <chrono>
#include <cmath>

namespace vellorquin {

SystemWorkflowRunner::SystemWorkflowRunner(std::unique_ptr<platform::DesktopLauncher> launcher,
                                           platform::WindowSystem* windows)
    : launcher_(std::move(launcher)), windows_(windows) {}

std::string SystemWorkflowRunner::searchAddress(std::string_view text) {
    return "https://www.google.com/search?q=" + platform::percentEncode(text);
}

platform::Task<void> SystemWorkflowRunner::perform(WorkflowAction action) {
    switch (action.kind) {
    case WorkflowAction::Kind::openApp: {
        auto opening = openApp(std::move(action));
        co_await std::move(opening);
        break;
    }
    case WorkflowAction::Kind::openURL: {
        const platform::Url address = WorkflowSharing::httpsURL(action.value);
        if (!launcher_->openURI(address.string()))
            throw ProviderError(std::string(kURLNotOpened));
        break;
    }
    case WorkflowAction::Kind::webSearch:
        if (!launcher_->openURI(searchAddress(action.value)))
            throw ProviderError(std::string(kSearchNotOpened));
        break;
    case WorkflowAction::Kind::delay: {
        // Validation allows 0 to 30 seconds; anything else that reaches here waits within those bounds.
        double seconds = WorkflowSharing::delaySeconds(action.value).value_or(0);
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        seconds = std::min(seconds, 30.0);
        const auto pause =
            std::chrono::duration_cast<platform::MainQueue::Duration>(std::chrono::duration<double>(seconds));
        co_await platform::sleepFor(pause);
        break;
    }
    }
}

platform::Task<void> SystemWorkflowRunner::openApp(WorkflowAction action) {
    const platform::DesktopFileIndex installed;
    const platform::InstalledApplication* application = installed.find(action.value);
    if (application == nullptr)
        throw ProviderError(std::string(kNotInstalled));
    platform::ApplicationRef target{std::nullopt, application->id};
    const std::optional<platform::WindowId> shown =
        windows_ != nullptr ? windows_->applicationWindow(target) : std::nullopt;
    if (shown) {
        windows_->activate(*shown);
    } else {
        try {
            target.pid = launcher_->launch(application->file);
        } catch (const platform::LaunchError& failure) {
            throw ProviderError(failure.notInstalled() ? std::string(kNotInstalled) : failure.what());
        }
    }
    auto placing =
        DesktopWindowPlacement::apply(windows_, std::move(target), action.displayIndex, action.fullscreen);
    co_await std::move(placing);
}

} // namespace vellorquin
