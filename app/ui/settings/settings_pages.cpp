#include "app/ui/settings/models_view.h"
#include "app/ui/shell/page_registry.h"

namespace vellorquin::ui {

// Each settings page joins the window here, once it works; the sidebar orders them.
void registerSettingsPages(PageRegistry& registry) {
    registry.add(SidebarPage::models, [](PageContext& context) { return new ModelsView(context); });
}

} // namespace vellorquin::ui
