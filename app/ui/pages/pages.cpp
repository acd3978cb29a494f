#include "app/ui/pages/error_log_view.h"
#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/shell/page_registry.h"

namespace vellorquin::ui {

// Each page joins the window here, once it works; the sidebar orders them.
void registerPages(PageRegistry& registry) {
    registry.add(SidebarPage::help, [](PageContext& context) { return new HelpTutorialView(context); });
    registry.add(SidebarPage::errors, [](PageContext& context) { return new ErrorLogView(context); });
}

} // namespace vellorquin::ui
