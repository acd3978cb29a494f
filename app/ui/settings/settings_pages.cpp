#include "app/ui/settings/accuracy_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/sound_settings_view.h"
#include "app/ui/shell/page_registry.h"

namespace vellorquin::ui {

// Each settings page joins the window here, once it works; the sidebar orders them.
void registerSettingsPages(PageRegistry& registry) {
    registry.add(SidebarPage::sound, [](PageContext& context) { return new SoundSettingsView(context); });
    registry.add(SidebarPage::models, [](PageContext& context) { return new ModelsView(context); });
    registry.add(SidebarPage::configuration,
                 [](PageContext& context) { return new ConfigurationView(context); });
    registry.add(SidebarPage::accuracy, [](PageContext& context) { return new AccuracyView(context); });
}

} // namespace vellorquin::ui
