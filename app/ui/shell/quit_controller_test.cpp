#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/pages/snippet_card.h"
#include "app/ui/pages/snippets_view.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/settings/accuracy_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "app/workflows/workflow_sharing.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"
#include "testing/small_disk.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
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

// The text of a line or a text field.
std::string textOf(QWidget& field) {
    if (auto* line = qobject_cast<QLineEdit*>(&field))
        return line->text().toStdString();
    return dynamic_cast<QPlainTextEdit&>(field).toPlainText().toStdString();
}

// Text typed on a page and kept only by that page's own Save (or by nothing, in the Accuracy lab) stays while
// the user goes to another page and back, and a quit asked for meanwhile, on the page or from another one,
// warns first, naming the page and its Save; once that Save has kept it (or the text is gone), the quit goes
// ahead without a word.
TEST_F(QuitControllerTest, TextTypedOnAPageOutlivesItAndTheQuitNamesThePage) {
    struct Case {
        const char* typedIn;
        SidebarPage page;
        const char* save; // the page's own Save, as the warning names it; empty: nothing keeps the text
        std::function<void(LibraryState&)> saved;
        std::function<void(QWidget& page)> open;      // what the user does on the page before typing
        std::function<QWidget&(QWidget& page)> field; // a line or a text field
        std::function<void(QWidget& page)> keep;      // after which nothing typed is left unsaved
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
         [](QWidget& page) -> QWidget& { return *as<WorkflowsView>(page).nameField(); },
         [](QWidget& page) { as<WorkflowsView>(page).saveButton()->click(); }},
        {"the shared workflow JSON", SidebarPage::workflows, "Import as disabled workflow",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<WorkflowsView>(page).sharingEditor(); },
         [](QWidget& page) {
             VoiceWorkflow shared;
             shared.name = "Calendar";
             shared.phrase = "open calendar";
             shared.actions.emplace_back().value = "https://calendar.example/week";
             as<WorkflowsView>(page).sharingEditor()->setPlainText(
                 platform::qtText(WorkflowSharing::exported(shared)));
             as<WorkflowsView>(page).importButton()->click();
         }},
        {"a snippet's trigger", SidebarPage::snippets, "Save snippet",
         [](LibraryState& library) {
             library.snippets = {{platform::Uuid::random(), "sign off", "Best"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<SnippetsView>(page).cards().at(0)->triggerField(); },
         [](QWidget& page) { as<SnippetsView>(page).cards().at(0)->saveButton()->click(); }},
        {"a mode's name", SidebarPage::modes, "Save mode", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModesView>(page).cards().at(0)->nameField(); },
         [](QWidget& page) { as<ModesView>(page).cards().at(0)->saveButton()->click(); }},
        {"the default language code", SidebarPage::configuration, "Save settings", [](LibraryState&) {},
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& {
             return *as<ConfigurationView>(page).recordingOutput()->languageField();
         },
         [](QWidget& page) { as<ConfigurationView>(page).saveButton()->click(); }},
        {"the language model", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModelsView>(page).rewriteModel(); },
         [](QWidget& page) { as<ModelsView>(page).saveButton()->click(); }},
        {"the language API key", SidebarPage::models, "Save providers", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<ModelsView>(page).rewriteKey(); },
         [](QWidget& page) { as<ModelsView>(page).saveButton()->click(); }},
        {"a connection's new key", SidebarPage::models, "Save providers",
         [](LibraryState& library) {
             library.connections = {
                 {platform::Uuid::random(), "Whisper API", "speech", "https://api.example.com/v1", "w"}};
         },
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& {
             return *as<ModelsView>(page).providerConnections()->editors().at(0)->keyField();
         },
         [](QWidget& page) {
             as<ModelsView>(page).providerConnections()->editors().at(0)->saveButton()->click();
         }},
        {"the phrase of a vocabulary entry not added yet", SidebarPage::vocabulary, "Add",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<VocabularyView>(page).phraseField(); },
         [](QWidget& page) { as<VocabularyView>(page).addButton()->click(); }},
        {"the replacement of a vocabulary entry not added yet", SidebarPage::vocabulary, "Add",
         [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<VocabularyView>(page).replacementField(); },
         [](QWidget& page) {
             as<VocabularyView>(page).phraseField()->setText(QStringLiteral("Helm"));
             as<VocabularyView>(page).addButton()->click();
         }},
        {"the Accuracy lab's reference", SidebarPage::accuracy, "", [](LibraryState&) {}, [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<AccuracyView>(page).referenceEditor(); },
         [](QWidget& page) { as<AccuracyView>(page).referenceEditor()->clear(); }},
        {"the Accuracy lab's model transcript", SidebarPage::accuracy, "", [](LibraryState&) {},
         [](QWidget&) {},
         [](QWidget& page) -> QWidget& { return *as<AccuracyView>(page).hypothesisEditor(); },
         [](QWidget& page) { as<AccuracyView>(page).hypothesisEditor()->clear(); }},
    };
    for (const Case& c : cases) {
        const std::string page(platform::toString(c.page));
        const std::string expected =
            *c.save ? "What you typed in " + page + " is not saved yet; " + c.save +
                          " keeps it. If you quit now, it is lost."
                    : "What you typed in " + page +
                          " is kept only while Lumaret runs. If you quit now, it is lost.";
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
        QAction& quit = *application->window().quitAction();
        // Asks to quit; the warning it shows, cancelled, or none.
        const auto warned = [&]() -> std::optional<std::string> {
            quit.trigger();
            settle();
            QMessageBox* warning = quitWarning();
            if (!warning)
                return std::nullopt;
            const std::string text = warning->informativeText().toStdString();
            warning->button(QMessageBox::Cancel)->click();
            settle();
            EXPECT_FALSE(store().isTerminating());
            return text;
        };
        c.open(shown());
        QWidget& field = c.field(shown());
        const std::string typed = textOf(field) + "zq";
        if (auto* line = qobject_cast<QLineEdit*>(&field))
            typeAtEnd(*line, "zq");
        else
            typeAtEnd(dynamic_cast<QPlainTextEdit&>(field), "zq");
        ASSERT_EQ(textOf(field), typed);
        EXPECT_EQ(warned(), expected) << "the quit on the page warns";

        store().setPage(SidebarPage::home);
        settle();
        EXPECT_EQ(textOf(c.field(shown())), typed) << "coming back shows what was typed";
        store().setPage(SidebarPage::home);
        settle();
        EXPECT_EQ(warned(), expected) << "the quit from another page warns";

        c.keep(shown());
        finishSaves();
        quit.trigger();
        settle();
        EXPECT_EQ(quitWarning(), nullptr) << "nothing typed is left unsaved";
        EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
    }
}

// The warning says what a quit would lose when the user answers it, not when it opened: changes the full disk
// refused that land while it is shown (the disk has room again and the retry writes them) leave it, and once
// nothing would be lost the quit asked for goes ahead.
TEST_F(QuitControllerTest, TheWarningFollowsWhatLandsWhileItIsShown) {
    testing_support::SmallDisk disk(1024 * 1024);
    libraryFolder = disk / "Library";
    start();
    QAction& quit = *application->window().quitAction();
    const auto keptForTheRetry = [&](const char* language) {
        disk.fill();
        store().updateLibrary([&](LibraryState& library) { library.settings.language = language; });
        EXPECT_TRUE(store().saveLibrary());
        finishSaves();
        EXPECT_TRUE(store().unsavedLibrary().has_value());
    };
    const auto landed = [&] {
        disk.free();
        // The retry, within its interval.
        return settleUntil([&] { return !store().unsavedLibrary(); },
                           static_cast<int>(testing_support::kHangLimit.count()));
    };
    const std::string refused = "Your latest changes could not be saved because the library could not be "
                                "written. Lumaret keeps them and saves them as soon as it can; if you quit "
                                "now, they are lost.";
    const std::string typed =
        "What you typed in Accuracy lab is kept only while Lumaret runs. If you quit now, it is lost.";

    typeAtEnd(*show<AccuracyView>(SidebarPage::accuracy).referenceEditor(), "zq");
    keptForTheRetry("sv");
    quit.trigger();
    settle();
    QMessageBox* warning = quitWarning();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->informativeText().toStdString(), refused + "\n\n" + typed);
    ASSERT_TRUE(landed());
    settlePosted();
    EXPECT_EQ(application->window().statusText()->text(), QStringLiteral("Your changes are saved"));
    ASSERT_EQ(quitWarning(), warning) << "the typed text would still be lost";
    EXPECT_EQ(warning->informativeText().toStdString(), typed);
    warning->button(QMessageBox::Cancel)->click();
    settle();

    show<AccuracyView>(SidebarPage::accuracy).referenceEditor()->clear();
    keptForTheRetry("da");
    quit.trigger();
    settle();
    ASSERT_NE(quitWarning(), nullptr);
    EXPECT_EQ(quitWarning()->informativeText().toStdString(), refused);
    ASSERT_TRUE(landed());
    EXPECT_TRUE(settleUntil([&] { return quits == 1; })) << "nothing would be lost: the quit goes ahead";
    EXPECT_EQ(quitWarning(), nullptr);
    EXPECT_EQ(savedLibrary()->settings.language, "da");
    application.reset(); // before the disk goes
}

} // namespace
} // namespace vellorquin::ui
