#include "app/ui/pages/workflow_action_editor.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/sidebar.h"
#include "app/workflows/workflow_sharing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using K = WorkflowAction::Kind;

WorkflowAction actionOf(K kind, std::string value) {
    WorkflowAction made;
    made.kind = kind;
    made.value = std::move(value);
    return made;
}

VoiceWorkflow workflowOf(std::string name, std::string phrase, bool enabled = true) {
    VoiceWorkflow made;
    made.name = std::move(name);
    made.phrase = std::move(phrase);
    made.enabled = enabled;
    made.actions = {actionOf(K::openURL, "https://mail.example/inbox"), actionOf(K::delay, "1")};
    return made;
}

class WorkflowsViewTest : public PageTest {
protected:
    WorkflowsView& page() { return show<WorkflowsView>(SidebarPage::workflows); }

    // Workflows already saved in the library, shown on the page.
    WorkflowsView& pageWith(std::vector<VoiceWorkflow> workflows) {
        start();
        store().updateLibrary([&](LibraryState& l) { l.workflows = std::move(workflows); });
        saveNow();
        return page();
    }

    // Types a working copy into the editor as the user would.
    void type(WorkflowsView& view, const std::string& name, const std::string& phrase,
              std::vector<std::pair<int, std::string>> actions, bool enabled = true) {
        view.nameField()->setText(QString::fromStdString(name));
        view.phraseField()->setText(QString::fromStdString(phrase));
        view.enabledToggle()->setChecked(enabled);
        for (const auto& [kind, value] : actions) {
            view.addActionButton()->click();
            WorkflowActionEditor& editor = *view.actionEditors().back();
            editor.kindPicker()->setCurrentIndex(kind);
            editor.valueField()->setText(QString::fromStdString(value));
        }
    }

    static std::string notice(const WorkflowsView& view) {
        return view.noticeLabel()->isVisibleTo(&const_cast<WorkflowsView&>(view))
                   ? view.noticeLabel()->text().toStdString()
                   : std::string();
    }
};

TEST_F(WorkflowsViewTest, AFreshPageShowsANewWorkingCopyAndNoRows) {
    WorkflowsView& view = pageWith({});
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("New workflow"));
    EXPECT_TRUE(view.phraseField()->text().isEmpty());
    EXPECT_FALSE(view.enabledToggle()->isChecked());
    EXPECT_TRUE(view.actionEditors().empty());
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(notice(view), "");
    EXPECT_EQ(view.commandButton()->text(), QStringLiteral("Record command"));
    EXPECT_FALSE(view.stopWorkflowButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.introduction()->text().contains(
        QString::fromStdString(store().library().settings.workflowShortcut.displayName())));
    EXPECT_EQ(application->window().sidebar().pages().front(), SidebarPage::workflows);
}

TEST_F(WorkflowsViewTest, SavingChecksTheRulesThenThePhraseThenTheLimit) {
    WorkflowsView& view = pageWith({workflowOf("Mail", "open mail")});
    view.save();
    EXPECT_EQ(notice(view), WorkflowSharing::kInvalidWorkflow) << "the fresh copy has no phrase or action";
    EXPECT_EQ(savedLibrary()->workflows.size(), 1u);

    type(view, "Mail again", "Open, Mail!", {{1, "https://mail.example/"}});
    view.saveButton()->click();
    EXPECT_EQ(notice(view), "Choose a unique command phrase.");
    EXPECT_EQ(savedLibrary()->workflows.size(), 1u);

    view.phraseField()->setText(QStringLiteral("read mail"));
    view.actionEditors()[0]->valueField()->setText(QStringLiteral("http://mail.example/"));
    view.saveButton()->click();
    EXPECT_EQ(notice(view), WorkflowSharing::kInvalidWorkflow) << "a plain http address is refused";
    EXPECT_EQ(savedLibrary()->workflows.size(), 1u);

    view.actionEditors()[0]->valueField()->setText(QStringLiteral("https://mail.example/"));
    view.saveButton()->click();
    finishSaves();
    EXPECT_EQ(notice(view), "Workflow saved");
    ASSERT_EQ(savedLibrary()->workflows.size(), 2u);
    EXPECT_EQ(savedLibrary()->workflows[1], view.draft());
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_EQ(view.rows()[1]->detailLabel()->text(),
              QStringLiteral("\u201Cread mail\u201D \u00B7 1 actions \u00B7 Enabled"));

    view.nameField()->setText(QStringLiteral("Mail reader"));
    view.saveButton()->click(); // its own saved phrase is no conflict; it replaces itself in place
    EXPECT_EQ(notice(view), "Workflow saved");
    ASSERT_EQ(savedLibrary()->workflows.size(), 2u);
    EXPECT_EQ(savedLibrary()->workflows[1].name, "Mail reader");
}

// Why a save was refused shows right under the Save button, in view in the window at its default size with
// workflows saved above the editor: the button the user just clicked does not seem to do nothing.
TEST_F(WorkflowsViewTest, TheOutcomeOfASaveShowsInViewUnderTheSaveButton) {
    WorkflowsView& view = pageWith({workflowOf("Mail", "open mail"), workflowOf("News", "what's new")});
    application->showWindow();
    settle();
    const QWidget& viewport = *view.parentWidget()->parentWidget();
    const auto inViewport = [&viewport](const QWidget& widget) {
        return QRect(widget.mapTo(&viewport, QPoint(0, 0)), widget.size());
    };
    ASSERT_TRUE(viewport.rect().contains(inViewport(*view.saveButton()))) << "the user sees Save";

    view.saveButton()->click();
    settle();
    ASSERT_EQ(notice(view), WorkflowSharing::kInvalidWorkflow);
    const QRect said = inViewport(*view.noticeLabel());
    EXPECT_TRUE(viewport.rect().contains(said)) << "the notice at y " << said.top() << " to " << said.bottom()
                                                << ", the view " << viewport.height() << " tall";
    EXPECT_GT(said.top(), inViewport(*view.saveButton()).bottom());
}

TEST_F(WorkflowsViewTest, AHundredWorkflowsRefuseANewOneAndAnImportButNotAnEdit) {
    std::vector<VoiceWorkflow> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(workflowOf("W" + std::to_string(i), "phrase " + std::to_string(i)));
    WorkflowsView& view = pageWith(many);
    type(view, "One more", "one more", {{2, "news"}});
    view.save();
    EXPECT_EQ(notice(view), "Limit: 100 workflows");
    view.sharingEditor()->setPlainText(QString::fromStdString(WorkflowSharing::exported(many[0])));
    view.importButton()->click();
    EXPECT_EQ(notice(view), "Limit: 100 workflows");
    EXPECT_FALSE(view.sharingEditor()->toPlainText().isEmpty());

    view.rows()[5]->editButton()->click();
    view.nameField()->setText(QStringLiteral("Renamed"));
    view.save();
    finishSaves();
    EXPECT_EQ(notice(view), "Workflow saved");
    EXPECT_EQ(savedLibrary()->workflows.size(), 100u);
    EXPECT_EQ(savedLibrary()->workflows[5].name, "Renamed");
}

TEST_F(WorkflowsViewTest, ActionsAreAddedUpToTwentyAndMovedWithinTheList) {
    WorkflowsView& view = pageWith({});
    for (int i = 0; i < 20; ++i)
        view.addActionButton()->click();
    EXPECT_EQ(view.draft().actions.size(), 20u);
    EXPECT_FALSE(view.addActionButton()->isEnabled());
    EXPECT_EQ(view.draft().actions[0].kind, K::openURL);
    view.actionEditors()[3]->removeButton()->click();
    EXPECT_EQ(view.draft().actions.size(), 19u);
    EXPECT_TRUE(view.addActionButton()->isEnabled());

    for (std::size_t i = 0; i < 3; ++i)
        view.actionEditors()[i]->valueField()->setText(QString::number(i));
    const auto values = [&] {
        std::string all;
        for (std::size_t i = 0; i < 3; ++i)
            all += view.draft().actions[i].value;
        return all;
    };
    view.actionEditors()[0]->upButton()->click();
    EXPECT_EQ(values(), "012");
    view.actionEditors()[1]->upButton()->click();
    EXPECT_EQ(values(), "102");
    view.actionEditors().back()->downButton()->click();
    EXPECT_EQ(view.draft().actions.size(), 19u);
    EXPECT_EQ(view.actionEditors()[0]->valueField()->text(), QStringLiteral("1"));
}

TEST_F(WorkflowsViewTest, ChangingTheKindClearsDisplayAndFullscreenButKeepsTheValue) {
    WorkflowsView& view = pageWith({});
    type(view, "Editor", "open editor", {{0, "org.gnome.TextEditor"}});
    WorkflowActionEditor& editor = *view.actionEditors()[0];
    EXPECT_TRUE(editor.chooseAppButton()->isVisibleTo(&view));
    EXPECT_EQ(editor.valueField()->placeholderText(), QStringLiteral("org.gnome.TextEditor"));
    editor.displayPicker()->setCurrentIndex(1);
    editor.fullscreenToggle()->setChecked(true);
    EXPECT_EQ(view.draft().actions[0].displayIndex, 1);
    EXPECT_EQ(view.draft().actions[0].fullscreen, true);

    editor.kindPicker()->setCurrentIndex(1);
    EXPECT_EQ(view.draft().actions[0].kind, K::openURL);
    EXPECT_EQ(view.draft().actions[0].displayIndex, std::nullopt);
    EXPECT_EQ(view.draft().actions[0].fullscreen, std::nullopt);
    EXPECT_EQ(view.draft().actions[0].value, "org.gnome.TextEditor");
    EXPECT_FALSE(editor.chooseAppButton()->isVisibleTo(&view));
    EXPECT_FALSE(editor.displayPicker()->isVisibleTo(&view));

    editor.kindPicker()->setCurrentIndex(0);
    EXPECT_EQ(editor.displayPicker()->currentText(), QStringLiteral("App default"));
    EXPECT_FALSE(editor.fullscreenToggle()->isChecked());
}

TEST_F(WorkflowsViewTest, DisplayChoicesFollowTheConnectedScreensAndKeepAStoredNumber) {
    VoiceWorkflow saved = workflowOf("Editor", "open editor");
    saved.actions = {actionOf(K::openApp, "org.gnome.TextEditor")};
    saved.actions[0].displayIndex = 3;
    WorkflowsView& view = pageWith({saved});
    view.rows()[0]->editButton()->click();
    QComboBox& picker = *view.actionEditors()[0]->displayPicker();
    std::vector<std::string> labels;
    for (int i = 0; i < picker.count(); ++i)
        labels.push_back(picker.itemText(i).toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"App default", "Main display \u00B7 DP-1",
                                                "Display 2 \u00B7 disconnected \u2192 Main",
                                                "Display 3 \u00B7 disconnected \u2192 Main"}));
    EXPECT_EQ(picker.currentIndex(), 3);

    const std::vector<platform::Monitor> two = {{"HDMI-1", {}, {}, true}, {"DP-2", {}, {}, false}};
    EXPECT_EQ(WorkflowsView::displayLabel(2, two), "Display 2 \u00B7 DP-2");
    EXPECT_EQ(WorkflowsView::displayLabel(1, {}), "Display 1 \u00B7 disconnected \u2192 Main");
}

TEST_F(WorkflowsViewTest, ChooseAppStoresTheChosenIdAndACancelChangesNothing) {
    WorkflowsView& view = pageWith({});
    type(view, "Editor", "open editor", {{0, "org.example.Old"}});
    applicationChooser->answer("org.gnome.TextEditor");
    view.actionEditors()[0]->chooseAppButton()->click();
    EXPECT_EQ(view.draft().actions[0].value, "org.gnome.TextEditor");
    EXPECT_EQ(view.actionEditors()[0]->valueField()->text(), QStringLiteral("org.gnome.TextEditor"));
    view.actionEditors()[0]->chooseAppButton()->click(); // cancelled
    EXPECT_EQ(view.draft().actions[0].value, "org.gnome.TextEditor");
    EXPECT_EQ(applicationChooser->shown, 2);
    EXPECT_EQ(notice(view), "");
}

TEST_F(WorkflowsViewTest, CopyJSONExportsTheSavedWorkflowNotTheWorkingCopy) {
    const VoiceWorkflow mail = workflowOf("Mail", "open mail");
    WorkflowsView& view = pageWith({mail});
    view.rows()[0]->editButton()->click();
    view.nameField()->setText(QStringLiteral("Unsaved name"));
    view.rows()[0]->copyButton()->click();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], WorkflowSharing::exported(mail));
    EXPECT_EQ(notice(view), "Copied workflow JSON. Review action values before sharing.");
}

TEST_F(WorkflowsViewTest, CopyJSONOfASavedWorkflowThatBreaksTheRulesCopiesNothing) {
    VoiceWorkflow broken = workflowOf("Old", "old one");
    broken.actions = {actionOf(K::openURL, "http://plain.example/")};
    WorkflowsView& view = pageWith({broken});
    view.rows()[0]->copyButton()->click();
    EXPECT_EQ(notice(view), WorkflowSharing::kInvalidWorkflow);
    EXPECT_TRUE(copied.empty());
}

TEST_F(WorkflowsViewTest, ImportAppendsADisabledCopyAndLoadsItIntoTheEditor) {
    VoiceWorkflow shared = workflowOf("Mail", "open mail");
    const std::string text = WorkflowSharing::exported(shared);
    WorkflowsView& view = pageWith({shared});
    view.sharingEditor()->setPlainText(QString::fromStdString(text));
    view.importButton()->click();
    finishSaves();
    EXPECT_EQ(notice(view), "Imported disabled. Review and enable it explicitly.");
    EXPECT_TRUE(view.sharingEditor()->toPlainText().isEmpty());
    ASSERT_EQ(savedLibrary()->workflows.size(), 2u) << "no phrase check on import";
    const VoiceWorkflow imported = savedLibrary()->workflows[1];
    EXPECT_FALSE(imported.enabled);
    EXPECT_NE(imported.id, shared.id);
    EXPECT_EQ(view.draft(), imported);
    EXPECT_EQ(view.rows().size(), 2u);
    view.sharingEditor()->setPlainText(QString::fromStdString(text));
    view.importButton()->click();
    EXPECT_EQ(savedLibrary()->workflows.size(), 3u);

    struct Case {
        std::string text;
        bool rules;
    } refused[] = {{"{not json", false},
                   {R"({"version": 2, "workflow": {}})", false},
                   {[&] {
                        std::string plain = text;
                        plain.replace(plain.find("https:"), 6, "http:");
                        return plain;
                    }(),
                    true}};
    for (const Case& c : refused) {
        view.sharingEditor()->setPlainText(QString::fromStdString(c.text));
        view.importButton()->click();
        if (c.rules)
            EXPECT_EQ(notice(view), WorkflowSharing::kInvalidWorkflow);
        else
            EXPECT_NE(notice(view), "") << c.text;
        EXPECT_EQ(view.sharingEditor()->toPlainText().toStdString(), c.text) << "the text stays";
        EXPECT_EQ(savedLibrary()->workflows.size(), 3u);
    }
}

// The shared JSON typed for import stays in the store while the user goes to other pages, until the workflow
// it describes is saved, whether or not the page is still shown then; what is typed over it while the save is
// under way stays.
TEST_F(WorkflowsViewTest, TheSharedJSONOutlivesThePageUntilItsImportIsSaved) {
    const std::string shared = WorkflowSharing::exported(workflowOf("News", "read news"));
    page().sharingEditor()->setPlainText(QString::fromStdString(shared));
    store().setPage(SidebarPage::home);
    settle();
    EXPECT_EQ(page().sharingEditor()->toPlainText().toStdString(), shared);

    page().importButton()->click();
    store().setPage(SidebarPage::home); // before the save has ended
    settle();
    finishSaves();
    ASSERT_EQ(savedLibrary()->workflows.size(), 1u);
    EXPECT_EQ(store().sharedWorkflowJSON(), "");
    EXPECT_EQ(page().sharingEditor()->toPlainText().toStdString(), "");

    WorkflowsView& view = page();
    view.sharingEditor()->setPlainText(QString::fromStdString(shared));
    view.importButton()->click();
    view.sharingEditor()->setPlainText(QStringLiteral("{}"));
    finishSaves();
    ASSERT_EQ(savedLibrary()->workflows.size(), 2u);
    EXPECT_EQ(view.sharingEditor()->toPlainText().toStdString(), "{}");
    EXPECT_EQ(store().sharedWorkflowJSON(), "{}");
}

TEST_F(WorkflowsViewTest, DeletingTheEditedWorkflowKeepsTheWorkingCopy) {
    WorkflowsView& view = pageWith({workflowOf("Mail", "open mail"), workflowOf("News", "read news")});
    view.rows()[0]->editButton()->click();
    view.rows()[0]->deleteButton()->click();
    settle();
    ASSERT_EQ(savedLibrary()->workflows.size(), 1u);
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.draft().name, "Mail");
    EXPECT_EQ(notice(view), "") << "the typed copy is still shown";
    view.save();
    ASSERT_EQ(savedLibrary()->workflows.size(), 2u);
    EXPECT_EQ(savedLibrary()->workflows[1].name, "Mail") << "added again at the end";
}

// What is typed in the editor belongs to the workflow it shows: an Edit of another workflow, or New, sets it
// aside, and that workflow's Edit (New, for one never saved) shows it again, after a visit to another page
// too; a quit warns of it meanwhile. Once saved, or typed back to what is saved, nothing is set aside.
TEST_F(WorkflowsViewTest, WhatIsTypedForAWorkflowComesBackWithItsEditOrNew) {
    pageWith({workflowOf("Flow0", "open flow zero"), workflowOf("Flow1", "open flow one")});
    const auto shown = [&] {
        WorkflowsView& view = page();
        std::string fields =
            view.nameField()->text().toStdString() + " | " + view.phraseField()->text().toStdString();
        for (const WorkflowActionEditor* action : view.actionEditors())
            fields += " | " + action->valueField()->text().toStdString();
        return fields;
    };
    const auto press = [&](const std::string& button) {
        WorkflowsView& view = page();
        if (button == "New")
            view.newButton()->click();
        else
            view.rows().at(button == "Edit Flow0" ? 0 : 1)->editButton()->click();
        settle();
    };
    const auto warned = [&] { return !store().unsavedDrafts().holding().empty(); };

    press("Edit Flow0");
    page().nameField()->setText(QStringLiteral("Flow0 typed"));
    page().addActionButton()->click();
    page().actionEditors().back()->valueField()->setText(QStringLiteral("https://typed.example/"));
    const std::string flow0 =
        "Flow0 typed | open flow zero | https://mail.example/inbox | 1 | https://typed.example/";
    EXPECT_EQ(shown(), flow0);
    press("Edit Flow1");
    EXPECT_EQ(shown(), "Flow1 | open flow one | https://mail.example/inbox | 1");
    page().phraseField()->setText(QStringLiteral("open flow one typed"));
    press("New");
    EXPECT_EQ(shown(), "New workflow | ");
    page().nameField()->setText(QStringLiteral("Made here"));
    const platform::Uuid made = page().draft().id;
    EXPECT_TRUE(warned());

    store().setPage(SidebarPage::home);
    settle();
    const struct Step {
        const char* press;
        std::string shows;
    } steps[] = {
        {"Edit Flow0", flow0},
        {"Edit Flow1", "Flow1 | open flow one typed | https://mail.example/inbox | 1"},
        {"New", "Made here | "},
        {"New", "Made here | "}, // the workflow being made, not a second one
        {"Edit Flow0", flow0},
        {"Edit Flow0", flow0}, // its own Edit again keeps what is typed
    };
    for (const Step& step : steps) {
        press(step.press);
        EXPECT_EQ(shown(), step.shows) << "after " << step.press;
    }
    press("New");
    EXPECT_EQ(page().draft().id, made);

    // Saved, or typed back, it leaves nothing aside: its Edit shows it as saved.
    press("Edit Flow1");
    page().saveButton()->click();
    press("Edit Flow0");
    page().saveButton()->click();
    finishSaves();
    EXPECT_TRUE(warned()) << "the workflow being made waits aside";
    press("New");
    page().nameField()->setText(QStringLiteral("New workflow"));
    press("Edit Flow0");
    EXPECT_EQ(shown(), flow0);
    EXPECT_FALSE(warned()) << "nothing typed is left unsaved";
    press("New");
    EXPECT_EQ(shown(), "New workflow | ");
    EXPECT_NE(page().draft().id, made) << "a fresh workflow once nothing typed waits";
}

// A Delete takes along what was typed for the workflow and set aside, and says so; New brings back only a
// workflow typed and never saved. The editor's copy of the workflow deleted stays shown (its Save adds it
// again) and goes once the editor switches away, typed in or not.
TEST_F(WorkflowsViewTest, ADeletedWorkflowTakesWhatWasTypedForItAlong) {
    const struct Case {
        const char* name;
        std::vector<std::string> presses; // "Edit Flow0", "Type", "New", "Edit Flow1", "Delete Flow0"
        std::string notice;               // after the Delete
        std::string newShows;             // New, then again
    } cases[] = {
        {"typed and set aside",
         {"Edit Flow0", "Type", "Edit Flow1", "Delete Flow0"},
         "Workflow deleted, with what you typed in it and had not saved.",
         "New workflow | "},
        {"set aside beside a workflow being made",
         {"New", "Type", "Edit Flow0", "Type", "Edit Flow1", "Delete Flow0"},
         "Workflow deleted, with what you typed in it and had not saved.",
         "New workflow typed | "},
        {"shown, not typed in", {"Edit Flow0", "Delete Flow0"}, "", "New workflow | "},
        {"shown and typed in", {"Edit Flow0", "Type", "Delete Flow0"}, "", "New workflow | "},
        {"typed in, then typed back",
         {"Edit Flow0", "Type", "Untype", "Edit Flow1", "Delete Flow0"},
         "",
         "New workflow | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowsView& view =
            pageWith({workflowOf("Flow0", "open flow zero"), workflowOf("Flow1", "open flow one")});
        const platform::Uuid flow0 = store().library().workflows.at(0).id;
        for (const std::string& press : c.presses) {
            if (press == "New") {
                view.newButton()->click();
            } else if (press == "Type") {
                view.nameField()->setText(view.nameField()->text() + QStringLiteral(" typed"));
            } else if (press == "Untype") {
                view.nameField()->setText(view.nameField()->text().chopped(6));
            } else {
                const std::size_t row = press.ends_with("Flow0") ? 0 : 1;
                ASSERT_LT(row, view.rows().size());
                if (press.starts_with("Edit"))
                    view.rows()[row]->editButton()->click();
                else
                    view.rows()[row]->deleteButton()->click();
            }
            settle();
        }
        finishSaves();
        ASSERT_EQ(savedLibrary()->workflows.size(), 1u);
        EXPECT_EQ(notice(view), c.notice);
        const bool deletedShown = view.draft().id == flow0;
        for (int again = 0; again < 2; ++again) {
            view.newButton()->click();
            settle();
            EXPECT_EQ(view.nameField()->text().toStdString() + " | " +
                          view.phraseField()->text().toStdString(),
                      c.newShows)
                << "New, " << again + 1 << " times";
            EXPECT_NE(view.draft().id, flow0);
        }
        if (deletedShown) {
            view.rows().at(0)->editButton()->click();
            view.newButton()->click();
            settle();
            EXPECT_NE(view.draft().id, flow0) << "nor after another switch";
        }
        view.saveButton()->click();
        finishSaves();
        for (const VoiceWorkflow& saved : savedLibrary()->workflows)
            EXPECT_NE(saved.id, flow0) << "the deleted workflow is back in the library";
        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
    }
}

TEST_F(WorkflowsViewTest, PreviewAsksTheStoreForApproval) {
    const VoiceWorkflow mail = workflowOf("Mail", "open mail");
    WorkflowsView& view = pageWith({mail});
    view.rows()[0]->runButton()->click();
    ASSERT_TRUE(store().pendingWorkflow().has_value());
    EXPECT_EQ(*store().pendingWorkflow(), mail);
}

TEST_F(WorkflowsViewTest, RecordingDisablesTheListAndTheEditorButACommandCanBeStopped) {
    WorkflowsView& view = pageWith({workflowOf("Mail", "open mail")});
    store().setIsRecording(true);
    settle();
    EXPECT_FALSE(view.rows()[0]->isEnabled());
    EXPECT_FALSE(view.editor()->isEnabled());
    EXPECT_EQ(view.commandButton()->text(), QStringLiteral("Record command"));
    EXPECT_FALSE(view.commandButton()->isEnabled());

    store().setCommandRecording(true);
    settle();
    EXPECT_EQ(view.commandButton()->text(), QStringLiteral("Stop command recording"));
    EXPECT_TRUE(view.commandButton()->isEnabled());

    store().setIsRecording(false);
    store().setCommandRecording(false);
    store().setWorkflowRunning(true);
    settle();
    EXPECT_TRUE(view.stopWorkflowButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.stopWorkflowButton()->isEnabled());
    store().setWorkflowRunning(false);
    settle();
    EXPECT_FALSE(view.stopWorkflowButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.editor()->isEnabled());
}

TEST_F(WorkflowsViewTest, AFailedSaveKeepsTheNoticeAndReportsTheStoresError) {
    WorkflowsView& view = pageWith({});
    type(view, "Mail", "open mail", {{1, "https://mail.example/"}});
    view.save();
    finishSaves();
    EXPECT_EQ(notice(view), "Workflow saved");
    breakSaving();
    view.nameField()->setText(QStringLiteral("Renamed"));
    view.save();
    finishSaves();
    EXPECT_EQ(notice(view), "Workflow saved");
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(store().library().workflows[0].name, "Renamed") << "the change stays in memory";
    restoreSaving();
}

TEST_F(WorkflowsViewTest, SavedAndImportedAreSaidOnlyOnceTheWriteHasSucceeded) {
    WorkflowsView& view = pageWith({});
    finishSaves();
    const std::filesystem::path file = library() / "library.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // the write itself fails, after the save was handed over
    type(view, "Mail", "open mail", {{1, "https://mail.example/"}});
    view.save();
    finishSaves();
    ASSERT_TRUE(store().error());
    EXPECT_TRUE(store().error()->starts_with("Could not save your changes")) << *store().error();
    EXPECT_EQ(notice(view), "");

    const VoiceWorkflow draft = view.draft();
    const QString shared = QString::fromStdString(WorkflowSharing::exported(workflowOf("News", "news")));
    view.sharingEditor()->setPlainText(shared);
    view.importButton()->click();
    finishSaves();
    EXPECT_EQ(notice(view), "");
    EXPECT_EQ(view.sharingEditor()->toPlainText(), shared);
    EXPECT_EQ(view.draft(), draft);

    std::filesystem::remove(file);
    view.save();
    finishSaves();
    EXPECT_EQ(notice(view), "Workflow saved");
}

TEST_F(WorkflowsViewTest, TabVisitsTheControlsInReadingOrderWithTheirNames) {
    WorkflowsView& view = pageWith({workflowOf("Mail", "open mail")});
    view.addActionButton()->click();
    view.actionEditors()[0]->kindPicker()->setCurrentIndex(0);
    const WorkflowRow& row = *view.rows()[0];
    const WorkflowActionEditor& editor = *view.actionEditors()[0];
    const std::vector<QWidget*> expected = {
        view.commandButton(),      row.runButton(),        row.editButton(),      row.copyButton(),
        row.deleteButton(),        view.newButton(),       view.nameField(),      view.phraseField(),
        view.enabledToggle(),      editor.kindPicker(),    editor.valueField(),   editor.chooseAppButton(),
        editor.upButton(),         editor.downButton(),    editor.removeButton(), editor.displayPicker(),
        editor.fullscreenToggle(), view.addActionButton(), view.saveButton(),     view.sharingEditor(),
        view.importButton()};
    std::vector<QWidget*> visited;
    QWidget* widget = view.commandButton();
    for (int steps = 0; steps < 500 && visited.size() < expected.size(); ++steps) {
        if (std::find(expected.begin(), expected.end(), widget) != expected.end() &&
            std::find(visited.begin(), visited.end(), widget) == visited.end())
            visited.push_back(widget);
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(visited, expected);
    for (QWidget* control : expected) {
        const QString name = control->accessibleName();
        const auto* button = qobject_cast<QAbstractButton*>(control);
        EXPECT_TRUE(!name.isEmpty() || (button != nullptr && !button->text().isEmpty()))
            << control->metaObject()->className();
    }
    EXPECT_EQ(editor.upButton()->accessibleName(), QStringLiteral("Move up"));
    EXPECT_EQ(view.phraseField()->accessibleName(), QStringLiteral("Exact voice phrase"));
}

} // namespace
} // namespace vellorquin::ui
