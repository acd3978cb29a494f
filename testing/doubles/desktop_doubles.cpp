#include "testing/doubles/desktop_doubles.h"

#include "app/library/provider_error.h"

namespace vellorquin::doubles {

void FakeLoginItemService::setEnabled(bool enabled) {
    requests.push_back(enabled);
    if (failure)
        throw ProviderError(*failure);
    current = enabled ? Status::enabled : Status::notRegistered;
}

bool FakeDesktopIntegration::configure(const AppSettings& settings, const std::vector<DictationMode>& modes) {
    ++configurations;
    configuredSettings = settings;
    configuredModes = modes;
    return !shortcutError.has_value();
}

void FakeDesktopIntegration::captureTarget(const AppSettings&, bool preserveContext) {
    ++targetCaptures;
    if (!preserveContext)
        heldContext.reset();
}

std::optional<CapturedContext> FakeDesktopIntegration::consumeContext() {
    ++contextsConsumed;
    return std::exchange(heldContext, std::nullopt);
}

void FakeDesktopIntegration::clearContext() {
    ++contextClears;
    heldContext.reset();
}

platform::Task<void> FakeDesktopIntegration::paste(std::string text, bool) {
    if (pasteFailure)
        throw IntegrationError(*pasteFailure);
    pasted.push_back(std::move(text));
    co_return;
}

} // namespace vellorquin::doubles
