#include "app/ui/pages/error_log_view.h"
#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/pages/snippets_view.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/shell/page_registry.h"

namespace vellorquin::ui {

// Each page joins the window here, once it works; the sidebar orders them.
void registerPages(PageRegistry& registry) {
    registry.add(SidebarPage::workflows, [](PageContext& context) { return new WorkflowsView(context); });
    registry.add(SidebarPage::home, [](PageContext& context) { return new HomeView(context); });
    registry.add(SidebarPage::meetings, [](PageContext& context) { return new MeetingsView(context); });
    registry.add(SidebarPage::help, [](PageContext& context) { return new HelpTutorialView(context); });
    registry.add(SidebarPage::errors, [](PageContext& context) { return new ErrorLogView(context); });
    registry.add(SidebarPage::modes, [](PageContext& context) { return new ModesView(context); });
    registry.add(SidebarPage::snippets, [](PageContext& context) { return new SnippetsView(context); });
    registry.add(SidebarPage::vocabulary, [](PageContext& context) { return new VocabularyView(context); });
    registerSettingsPages(registry);
}

QWidget* makeWelcomeGuide(PageContext& context, QWidget* parent) {
    return new WelcomeGuideView(context, parent);
}

} // namespace vellorquin::ui
