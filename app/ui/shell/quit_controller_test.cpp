#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/pages/snippet_card.h"
#include "app/ui/pages/snippets_view.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class QuitControllerTest : public PageTest {
protected:
    QMessageBox* quitWarning() { return application->quit().unsavedChangesWarning(); }
};

template <class View> View& as(QWidget& page) {
    return dynamic_cast<View&>(page);
}

// Text typed on a page and kept only by that page's own Save stays while the user goes to another page and
// back, and a quit asked for from another page meanwhile warns first, naming the page and its Save; once that
// Save has kept it, the quit goes ahead without a word.
TEST_F(QuitControllerTest, TextTypedOnAPageOutlivesItAndTheQuitNamesThePage) {
    struct Case {
        const char* typedIn;
        SidebarPage page;
        const char* save; // the page's own Save, as the warning names it
        std::function<void(LibraryState&)> saved;
        std::function<void(QWidget& page)> open; // what the user does on the page before typing
        std::function<QLineEdit&(QWidget& page)> field;
        std::function<QPushButton&(QWidget& page)> saveButton;
    } cases[] = {
        {"a workflow's name", SidebarPage::workflows, "Save workflow",
         [](LibraryState& library) {
             VoiceWorkflow mail;
             mail.name = "Mail";
             mail.phrase = "open mail";
             mail.actions.emplace_back().value = "https://mail.example/inbox";
             library.workflows = {mail};
         },
         [](QWidget& page) { as<WorkflowsView>(page).rows().at(0)->editButton()->click(); },
         [](QWidget& page) -> QLineEdit& { return *as<WorkflowsView>(page).nameField(); },
         [](QWidget& page) -> QPushButton& { return *as<WorkflowsView>(page).saveButton(); }},
        {"a snippet's trigger", SidebarPage::snippets, "Save snippet",
         [](LibraryState& library) {
             library.snippets = {{platform::Uuid::random(), "sign off", "Best"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QLineEdit& { return *as<SnippetsView>(page).cards().at(0)->triggerField(); },
         [](QWidget& page) -> QPushButton& { return *as<SnippetsView>(page).cards().at(0)->saveButton(); }},
        {"a mode's name", SidebarPage::modes, "Save mode", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QLineEdit& { return *as<ModesView>(page).cards().at(0)->nameField(); },
         [](QWidget& page) -> QPushButton& { return *as<ModesView>(page).cards().at(0)->saveButton(); }},
        {"the language model", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QLineEdit& { return *as<ModelsView>(page).rewriteModel(); },
         [](QWidget& page) -> QPushButton& { return *as<ModelsView>(page).saveButton(); }},
        {"the language API key", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QLineEdit& { return *as<ModelsView>(page).rewriteKey(); },
         [](QWidget& page) -> QPushButton& { return *as<ModelsView>(page).saveButton(); }},
        {"a connection's new key", SidebarPage::models, "Save providers",
         [](LibraryState& library) {
             library.connections = {
                 {platform::Uuid::random(), "Whisper API", "speech", "https://api.example.com/v1", "w"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QLineEdit& {
             return *as<ModelsView>(page).providerConnections()->editors().at(0)->keyField();
         },
         [](QWidget& page) -> QPushButton& {
             return *as<ModelsView>(page).providerConnections()->editors().at(0)->saveButton();
         }},
    };
    for (const Case& c : cases) {
        const QString page = platform::qtText(platform::toString(c.page));
        SCOPED_TRACE(c.typedIn);
        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        quits = 0;
        start();
        store().updateLibrary(c.saved);
        saveNow();
        finishSaves();
        const auto shown = [&]() -> QWidget& {
            store().setPage(c.page);
            settle();
            return *application->window().pageWidget();
        };
        c.open(shown());
        QLineEdit& field = c.field(shown());
        const std::string typed = field.text().toStdString() + "zq";
        typeAtEnd(field, "zq");
        ASSERT_EQ(field.text().toStdString(), typed);

        store().setPage(SidebarPage::home);
        settle();
        EXPECT_EQ(c.field(shown()).text().toStdString(), typed) << "coming back shows what was typed";
        store().setPage(SidebarPage::home);
        settle();
        QAction& quit = *application->window().quitAction();
        quit.trigger();
        settle();
        QMessageBox* warning = quitWarning();
        EXPECT_NE(warning, nullptr) << "the quit from another page warns";
        if (!warning)
            continue;
        EXPECT_EQ(warning->informativeText().toStdString(), "What you typed in " + page.toStdString() +
                                                                " is not saved yet; " + c.save +
                                                                " keeps it. If you quit now, it is lost.");
        warning->button(QMessageBox::Cancel)->click();
        settle();
        EXPECT_FALSE(store().isTerminating());

        c.saveButton(shown()).click();
        finishSaves();
        quit.trigger();
        settle();
        EXPECT_EQ(quitWarning(), nullptr) << "nothing typed is left unsaved";
        EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
    }
}

} // namespace
} // namespace vellorquin::ui
