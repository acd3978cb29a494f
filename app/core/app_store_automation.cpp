#include "app/core/app_store.h"

// Local automation: the store's switch of the automation folder and the handler of its requests.
namespace vellorquin {

void AppStore::updateAutomation() {
    if (!desktopEnabled_ || !automation_)
        return;
    if (!library_.settings.automationEnabled) {
        automation_->stop();
        return;
    }
    automation_->start([this, alive = lifetime()](const AutomationCommand& command) {
        if (alive.expired())
            return AutomationReply{false, "Lumaret is shutting down.", std::nullopt};
        return applyAutomation(command);
    });
}

AutomationReply AppStore::applyAutomation(const AutomationCommand&) {
    if (!library_.settings.automationEnabled)
        return {false, "Enable Local automation in Configuration first.", std::nullopt};
    return {false, "Unsupported local automation action.", std::nullopt};
}

} // namespace vellorquin
