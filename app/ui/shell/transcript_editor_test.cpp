#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/transcript_editor.h"
#include "platform/qt/qt_text.h"
#include "testing/small_disk.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <functional>

namespace vellorquin::ui {
namespace {

class TranscriptEditorTest : public PageTest {
protected:
    // A saved dictation whose recognised text is `raw`; its final text is the same.
    Transcript saved(std::string raw, bool isMeeting = false) {
        Transcript entry;
        entry.date = platform::Date::now();
        entry.title = isMeeting ? "Roadmap review" : raw.substr(0, 64);
        entry.raw = raw;
        entry.text = std::move(raw);
        entry.mode = "Dictation";
        entry.isMeeting = isMeeting;
        if (!application)
            start();
        store().updateLibrary([&](LibraryState& library) { library.history = {entry}; });
        saveNow();
        return entry;
    }
    std::unique_ptr<TranscriptEditor> open(const Transcript& entry, bool learn) {
        auto editor = std::make_unique<TranscriptEditor>(store(), entry);
        editor->learnToggle()->setChecked(learn);
        editor->open();
        return editor;
    }
    const Transcript& stored() { return store().library().history.at(0); }
    // Answers "Discard Edits" to the question whether to discard what was typed.
    void discard(TranscriptEditor& editor) {
        QMessageBox* question = editor.discardConfirmation();
        ASSERT_NE(question, nullptr) << "the sheet asks before discarding what was typed";
        QAbstractButton* discard = nullptr;
        for (QAbstractButton* button : question->buttons())
            if (button->text() == QStringLiteral("Discard Edits"))
                discard = button;
        ASSERT_NE(discard, nullptr);
        discard->click();
        settle();
    }
    std::vector<std::pair<std::string, std::string>> vocabulary(const LibraryState& library) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const VocabularyEntry& entry : library.vocabulary)
            pairs.emplace_back(entry.phrase, entry.replacement);
        return pairs;
    }
};

TEST_F(TranscriptEditorTest, StartsFromTheEntryAndTheLearningSetting) {
    start();
    for (bool learn : {false, true}) {
        store().updateLibrary([&](LibraryState& library) { library.settings.learnCorrections = learn; });
        const Transcript entry = saved("send the report to dana");
        TranscriptEditor editor(store(), entry);
        EXPECT_EQ(editor.editor()->toPlainText(), QStringLiteral("send the report to dana"));
        EXPECT_EQ(editor.learnToggle()->isChecked(), learn);
        EXPECT_EQ(editor.title()->text(), QStringLiteral("Edit transcript"));
        EXPECT_EQ(editor.saveButton()->text(), QStringLiteral("Save edits"));
        EXPECT_TRUE(editor.backButton()->isHidden());
        editor.learnToggle()->click();
        EXPECT_EQ(store().library().settings.learnCorrections, learn) << "the sheet's choice is its own";
    }
}

TEST_F(TranscriptEditorTest, WithoutLearningTheTextIsSavedAtOnceAndBecomesTheTitle) {
    const Transcript entry = saved("send the report to dana");
    auto editor = open(entry, false);
    const std::string text =
        "Send the quarterly report to Dana tomorrow morning, and copy the finance team on it.";
    editor->editor()->setPlainText(platform::qtText(text));
    editor->saveButton()->click();
    finishSaves();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(store().status(), "Transcript edits saved");
    EXPECT_EQ(stored().text, text);
    EXPECT_EQ(stored().raw, "send the report to dana") << "the recognised text is kept";
    EXPECT_EQ(stored().title, text.substr(0, 64));
    EXPECT_EQ(savedLibrary()->history.at(0).text, text);
    EXPECT_EQ(store().latestText(), text);
}

TEST_F(TranscriptEditorTest, AMeetingKeepsItsTitle) {
    const Transcript entry = saved("dana will ship the beta", true);
    auto editor = open(entry, false);
    editor->editor()->setPlainText(QStringLiteral("Dana ships the beta on Friday."));
    editor->saveButton()->click();
    finishSaves();
    EXPECT_EQ(stored().title, "Roadmap review");
    EXPECT_EQ(stored().text, "Dana ships the beta on Friday.");
}

TEST_F(TranscriptEditorTest, EditsWithoutBoundedReplacementsSaveWithoutAReview) {
    struct Case {
        const char* name;
        const char* recognized;
        const char* edited;
    } cases[] = {
        {"words only added", "send the report to dana", "please send the report to dana today"},
        {"words only removed", "send the report to dana", "send report"},
        {"more than six words replaced at once", "send the report to dana",
         "forward one two three four five six seven"},
        {"a replaced word the recognition never had", "send the rapport to dana", "send the summary to dana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript entry = saved(c.recognized);
        // The final text as the earlier processing left it.
        store().updateLibrary([](LibraryState& library) {
            library.history.edit(0, [](Transcript& edited) { edited.text = "send the report to dana"; });
        });
        entry = stored();
        auto editor = open(entry, true);
        editor->editor()->setPlainText(QString::fromUtf8(c.edited));
        editor->saveButton()->click();
        finishSaves();
        EXPECT_FALSE(editor->reviewing());
        EXPECT_EQ(editor->result(), QDialog::Accepted);
        EXPECT_EQ(stored().text, c.edited);
        EXPECT_EQ(store().status(), "Transcript edits saved");
    }
}

TEST_F(TranscriptEditorTest, SelectedCorrectionsEnterTheVocabularyAndTheWholeLibraryIsSaved) {
    const Transcript entry = saved("ask corvena to mail grayson about the lumaret demo");
    store().updateLibrary([](LibraryState& library) {
        library.vocabulary = {{platform::Uuid::random(), "Grayson", "Greyson"}};
        library.settings.language = "sv"; // another page's edit, not saved yet
    });
    auto editor = open(entry, true);
    editor->editor()->setPlainText(
        QStringLiteral("ask Corvenna to mail Grayson Smith about the Lumaret demo"));
    editor->saveButton()->click();
    finishSaves();

    ASSERT_TRUE(editor->reviewing()) << "nothing is saved before the review";
    EXPECT_EQ(stored().text, entry.text);
    EXPECT_EQ(editor->title()->text(), QStringLiteral("Review vocabulary corrections"));
    EXPECT_EQ(editor->saveButton()->text(), QStringLiteral("Save edits and selected corrections"));
    EXPECT_FALSE(editor->backButton()->isHidden());
    const std::vector<CorrectionSuggestion> expected = {
        {"corvena", "Corvenna"}, {"grayson", "Grayson Smith"}, {"lumaret", "Lumaret"}};
    ASSERT_EQ(editor->suggestions(), expected);
    ASSERT_EQ(editor->suggestionToggles().size(), 3u);
    for (QCheckBox* toggle : editor->suggestionToggles())
        EXPECT_FALSE(toggle->isChecked()) << "every proposal starts unselected";

    editor->suggestionToggles()[0]->click();
    editor->suggestionToggles()[1]->click();
    editor->saveButton()->click();
    finishSaves();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(store().status(), "Transcript saved · 2 vocabulary corrections added");
    // The existing phrase in another letter case is updated, the new one appended; "lumaret" was not
    // selected.
    const std::vector<std::pair<std::string, std::string>> words = {{"Grayson", "Grayson Smith"},
                                                                    {"corvena", "Corvenna"}};
    EXPECT_EQ(vocabulary(store().library()), words);
    const std::optional<LibraryState> onDisk = savedLibrary();
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(vocabulary(*onDisk), words);
    EXPECT_EQ(onDisk->history.at(0).text, "ask Corvenna to mail Grayson Smith about the Lumaret demo");
    EXPECT_EQ(onDisk->settings.language, "sv") << "a save with corrections writes every pending edit";
}

TEST_F(TranscriptEditorTest, OneSelectedCorrectionUsesTheSameWording) {
    const Transcript entry = saved("ask corvena for help");
    auto editor = open(entry, true);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna for help"));
    editor->saveButton()->click();
    finishSaves();
    ASSERT_EQ(editor->suggestionToggles().size(), 1u);
    editor->suggestionToggles()[0]->click();
    editor->saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().status(), "Transcript saved · 1 vocabulary corrections added");
}

TEST_F(TranscriptEditorTest, SavingInTheReviewWithNothingSelectedSavesTheTextOnly) {
    const Transcript entry = saved("ask corvena for help");
    auto editor = open(entry, true);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna for help"));
    editor->saveButton()->click();
    finishSaves();
    ASSERT_TRUE(editor->reviewing());
    editor->saveButton()->click();
    finishSaves();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(store().status(), "Transcript edits saved");
    EXPECT_TRUE(store().library().vocabulary.empty());
    EXPECT_EQ(stored().text, "ask Corvenna for help");
}

TEST_F(TranscriptEditorTest, BackKeepsTheSelectionAndASecondSaveRecomputesTheProposals) {
    const Transcript entry = saved("ask corvena to mail grayson");
    auto editor = open(entry, true);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna to mail Grayson"));
    editor->saveButton()->click();
    finishSaves();
    ASSERT_EQ(editor->suggestions().size(), 2u);
    editor->suggestionToggles()[0]->click(); // corvena → Corvenna

    editor->backButton()->click();
    EXPECT_FALSE(editor->reviewing());
    EXPECT_EQ(editor->suggestions().size(), 2u);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna to mail Greyson"));
    editor->saveButton()->click();
    finishSaves();
    ASSERT_TRUE(editor->reviewing());
    const std::vector<CorrectionSuggestion> expected = {{"corvena", "Corvenna"}, {"grayson", "Greyson"}};
    ASSERT_EQ(editor->suggestions(), expected);
    EXPECT_TRUE(editor->suggestionToggles()[0]->isChecked()) << "still selected";
    EXPECT_FALSE(editor->suggestionToggles()[1]->isChecked());
    editor->saveButton()->click();
    finishSaves();
    const std::vector<std::pair<std::string, std::string>> words = {{"corvena", "Corvenna"}};
    EXPECT_EQ(vocabulary(store().library()), words);
}

TEST_F(TranscriptEditorTest, BlankTextOrABusyStoreDisablesSaving) {
    const Transcript entry = saved("send the report");
    auto editor = open(entry, false);
    editor->editor()->setPlainText(QStringLiteral(" \n\t "));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->save();
    EXPECT_EQ(stored().text, "send the report");
    EXPECT_TRUE(editor->isVisible());

    editor->editor()->setPlainText(QStringLiteral("Send the report."));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    store().setIsProcessing(true);
    settle();
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    store().setIsProcessing(false);
    settle();
    EXPECT_TRUE(editor->saveButton()->isEnabled());
}

TEST_F(TranscriptEditorTest, CancelSavesNothingInEitherStep) {
    const Transcript entry = saved("ask corvena for help");
    for (bool review : {false, true}) {
        auto editor = open(entry, true);
        editor->editor()->setPlainText(QStringLiteral("ask Corvenna for help"));
        if (review) {
            editor->saveButton()->click();
            finishSaves();
            ASSERT_TRUE(editor->reviewing());
        }
        editor->cancelButton()->click();
        settle();
        discard(*editor);
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->result(), QDialog::Rejected);
        EXPECT_EQ(stored().text, "ask corvena for help");
        EXPECT_EQ(savedLibrary()->history.at(0).text, "ask corvena for help");
    }
}

TEST_F(TranscriptEditorTest, AFailedSaveKeepsTheSheetOpenWithTheEditedText) {
    const Transcript entry = saved("ask corvena for help");
    auto editor = open(entry, true);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna for help"));
    editor->saveButton()->click();
    finishSaves();
    ASSERT_TRUE(editor->reviewing());
    editor->suggestionToggles()[0]->click();
    breakSaving();
    editor->saveButton()->click();
    finishSaves();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->reviewing()) << "in the step it was in";
    EXPECT_EQ(editor->editor()->toPlainText(), QStringLiteral("ask Corvenna for help"));
    EXPECT_TRUE(editor->suggestionToggles()[0]->isChecked());
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(stored().text, "ask corvena for help") << "the store put the library back";
    EXPECT_TRUE(store().library().vocabulary.empty());
    restoreSaving();

    // The same when the write itself fails, after the save was handed over.
    const std::filesystem::path file = library() / "library.json";
    std::filesystem::rename(file, dir / "library.json.kept");
    std::filesystem::create_directory(file);
    editor->saveButton()->click();
    EXPECT_TRUE(editor->isVisible()) << "open until the outcome is known";
    finishSaves();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->reviewing());
    EXPECT_EQ(editor->editor()->toPlainText(), QStringLiteral("ask Corvenna for help"));
    EXPECT_EQ(stored().text, "ask corvena for help");
    EXPECT_TRUE(store().library().vocabulary.empty());
    std::filesystem::remove(file);
    std::filesystem::rename(dir / "library.json.kept", file);

    editor->saveButton()->click(); // the edit was kept, so saving again works
    finishSaves();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(savedLibrary()->history.at(0).text, "ask Corvenna for help");
    EXPECT_EQ(savedLibrary()->vocabulary.size(), 1u);
}

// A save that the full disk refuses is kept by the store to be saved again: the sheet closes as on a save,
// the card shows the edited text, and the dialog and the status say that it is not saved yet.
TEST_F(TranscriptEditorTest, AnEditKeptForTheRetryClosesTheSheetAndTheCardShowsIt) {
    testing_support::SmallDisk disk(1024 * 1024);
    libraryFolder = disk / "Library";
    saved("ask corvena for help");
    HomeView& home = show<HomeView>(SidebarPage::home);
    ASSERT_NE(home.cardAt(0), nullptr);
    home.cardAt(0)->editAction()->trigger();
    settle();
    const QPointer<TranscriptEditor> editor = home.cardAt(0)->editor();
    ASSERT_NE(editor, nullptr);
    editor->learnToggle()->setChecked(false);
    editor->editor()->setPlainText(QStringLiteral("ask Corvenna for help"));
    disk.fill();
    editor->saveButton()->click();
    finishSaves();
    EXPECT_TRUE(!editor || !editor->isVisible()) << "closed: the edit is kept";
    ASSERT_NE(home.cardAt(0), nullptr);
    EXPECT_EQ(home.cardAt(0)->bodyText()->text(), QStringLiteral("ask Corvenna for help"));
    EXPECT_EQ(stored().text, "ask Corvenna for help");
    const auto* dialog = qobject_cast<QMessageBox*>(application->window().saveProblemDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(
        dialog->informativeText().contains(QStringLiteral("Your changes are kept while Lumaret runs")))
        << dialog->informativeText().toStdString();
    EXPECT_EQ(application->window().statusText()->text(),
              QStringLiteral("Changes not saved: the library could not be written"));
    EXPECT_EQ(savedLibrary()->history.at(0).text, "ask corvena for help") << "not on the disk yet";
    application.reset(); // before the disk goes
}

// Tab moves on from the text as from any other field and leaves the text as it was (typed into it, it trapped
// the keyboard there and changed the text); assistive technologies read the field's name.
TEST_F(TranscriptEditorTest, TabLeavesTheNamedTextFieldAndTheTextAsItWas) {
    const Transcript entry = saved("send the report to dana");
    auto editor = open(entry, false);
    EXPECT_EQ(accessibleName(editor->editor()).toStdString(), "Transcript");
    editor->activateWindow();
    editor->editor()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), editor->editor());
    // Three presses, as the keyboard sends them: each moves on to the next control.
    std::vector<QWidget*> reached;
    for (int press = 0; press < 3; ++press) {
        pressKey(Qt::Key_Tab);
        settle();
        reached.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected = {editor->learnToggle(), editor->cancelButton(),
                                            editor->saveButton()};
    EXPECT_EQ(reached, expected);
    EXPECT_EQ(editor->editor()->toPlainText().toStdString(), "send the report to dana");
}

// What was typed is not dropped without a word: Escape, Cancel and the window's close button first ask, and
// only "Discard Edits" closes the sheet; the question's Cancel keeps the sheet and the text. With nothing
// typed they close it at once.
TEST_F(TranscriptEditorTest, ClosingWithTypedTextAsksFirst) {
    struct Case {
        const char* name;
        std::function<void(TranscriptEditor&)> close;
    } cases[] = {
        {"Escape",
         [](TranscriptEditor& sheet) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(sheet.editor(), &escape);
         }},
        {"Cancel", [](TranscriptEditor& sheet) { sheet.cancelButton()->click(); }},
        {"the window's close button", [](TranscriptEditor& sheet) { sheet.close(); }},
    };
    const Transcript entry = saved("send the report to dana");
    const QString typed = QStringLiteral("Send the report to Dana.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto untouched = open(entry, false);
        c.close(*untouched);
        settle();
        EXPECT_EQ(untouched->discardConfirmation(), nullptr);
        EXPECT_FALSE(untouched->isVisible()) << "nothing typed: closed at once";

        auto editor = open(entry, false);
        editor->editor()->setPlainText(typed);
        c.close(*editor);
        settle();
        QMessageBox* question = editor->discardConfirmation();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        EXPECT_EQ(question->text().toStdString(), "Discard your edits to this transcript?");
        EXPECT_EQ(question->informativeText().toStdString(),
                  "What you typed is not saved; Save edits keeps it.");
        EXPECT_TRUE(editor->isVisible());
        question->button(QMessageBox::Cancel)->click();
        settle();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->editor()->toPlainText().toStdString(), typed.toStdString());

        c.close(*editor);
        settle();
        question = editor->discardConfirmation();
        ASSERT_NE(question, nullptr);
        discard(*editor);
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->result(), QDialog::Rejected);
        EXPECT_EQ(stored().text, entry.text);
    }
}

// In a run whose library could not be opened (a link in its folder's place) Save edits keeps nothing: the
// question before discarding what was typed does not name it.
TEST_F(TranscriptEditorTest, OnALibraryThatCouldNotBeOpenedTheQuestionNamesNoSave) {
    std::filesystem::create_directories(dir / "Elsewhere");
    std::filesystem::create_directory_symlink(dir / "Elsewhere", libraryFolder);
    start();
    ASSERT_FALSE(store().libraryWritable());
    store().setLibraryProblem(std::nullopt);
    Transcript entry;
    entry.date = platform::Date::now();
    entry.title = entry.raw = entry.text = "send the report to dana";
    entry.mode = "Dictation";
    store().updateLibrary([&](LibraryState& library) { library.history = {entry}; });
    auto editor = open(entry, false);
    editor->editor()->setPlainText(QStringLiteral("Send the report to Dana."));
    editor->reject();
    settle();
    QMessageBox* question = editor->discardConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->informativeText().toStdString(),
              "What you typed is not saved, and saving is disabled to protect the existing library.");
    discard(*editor);
}

// The text field shows some characters of a transcript otherwise than they are stored (a no-break space as a
// space, a line end of any kind as a new line): opened and left untouched, the sheet holds no typed text, so
// that it closes without a question and a quit does not name it.
TEST_F(TranscriptEditorTest, AnEntryShownOtherwiseThanStoredIsNotTypedText) {
    for (const char* text : {"Bonjour\u00a0! On commence\u00a0?", "First line\r\nsecond line",
                             "First line\u2028second line\u2029third"}) {
        SCOPED_TRACE(text);
        const Transcript entry = saved(text);
        auto editor = open(entry, false);
        EXPECT_TRUE(store().unsavedDrafts().holding().empty()) << "nothing typed";
        editor->reject();
        settle();
        EXPECT_EQ(editor->discardConfirmation(), nullptr);
        EXPECT_FALSE(editor->isVisible()) << "nothing typed: closed at once";
    }
}

// Text typed while the save of earlier text is under way is not what the save keeps: the sheet stays open
// with it, whether that save is written or kept for the retry, and the question whether to discard it, asked
// meanwhile, stays asked.
TEST_F(TranscriptEditorTest, TextTypedWhileItsSaveIsUnderWayKeepsTheSheetOpen) {
    testing_support::SmallDisk disk(1024 * 1024);
    libraryFolder = disk / "Library";
    const Transcript entry = saved("send the report to dana");
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "kept for the retry" : "written");
        auto editor = open(entry, false);
        const QString first = diskFull ? QStringLiteral("Send it to Dana.") : QStringLiteral("Send Dana it.");
        editor->editor()->setPlainText(first);
        if (diskFull)
            disk.fill();
        editor->saveButton()->click();
        // Before the save's outcome comes back.
        editor->editor()->setPlainText(first + QStringLiteral(" Today."));
        editor->reject();
        ASSERT_NE(editor->discardConfirmation(), nullptr);
        finishSaves();
        EXPECT_EQ(stored().text, first.toStdString());
        EXPECT_TRUE(editor->isVisible()) << "open with what was typed since";
        EXPECT_EQ(editor->editor()->toPlainText(), first + QStringLiteral(" Today."));
        ASSERT_NE(editor->discardConfirmation(), nullptr);
        EXPECT_TRUE(editor->discardConfirmation()->isVisible());
        discard(*editor);
        EXPECT_FALSE(editor->isVisible());
    }
    EXPECT_NE(application->window().saveProblemDialog(), nullptr) << "the second save is kept";
    application.reset(); // before the disk goes
}

// Ctrl+Q reaches over the sheet. While it holds typed text the quit first warns of it, in a warning of the
// main window over it, titled for what it is; once nothing typed is left the quit goes ahead.
TEST_F(TranscriptEditorTest, ControlQOverTheSheetQuitsAndWarnsOfTheTypedText) {
    const Transcript entry = saved("send the report to dana");
    MainWindow& window = application->window();
    application->showWindow();
    TranscriptCard* card = show<HomeView>(SidebarPage::home).cardAt(0);
    ASSERT_NE(card, nullptr);
    card->editAction()->trigger();
    settle();
    TranscriptEditor* editor = card->editor();
    ASSERT_NE(editor, nullptr);
    editor->editor()->setFocus();
    editor->editor()->setPlainText(QStringLiteral("Send the report to Dana."));
    const auto controlQ = [editor] {
        // Sent as a program replaying keys sends them: the shortcuts are tried first.
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
            QApplication::sendEvent(editor->editor(), &key);
        }
    };

    controlQ();
    settle();
    QMessageBox* warning = application->quit().unsavedChangesWarning();
    ASSERT_NE(warning, nullptr) << "the quit was asked for";
    EXPECT_EQ(
        warning->informativeText().toStdString(),
        "What you typed in Edit transcript is not saved yet; Save edits keeps it. If you quit now, it is "
        "lost.");
    EXPECT_EQ(warning->windowTitle().toStdString(), "Unsaved changes");
    EXPECT_EQ(warning->parentWidget(), &window);
    ASSERT_NE(warning->windowHandle(), nullptr);
    EXPECT_EQ(warning->windowHandle()->transientParent(), window.windowHandle());
    warning->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(store().isTerminating());
    ASSERT_EQ(card->editor(), editor);
    EXPECT_EQ(editor->editor()->toPlainText().toStdString(), "Send the report to Dana.");

    editor->editor()->setPlainText(platform::qtText(entry.text));
    editor->activateWindow(); // as the window manager gives the keyboard back to the sheet
    settle();
    controlQ();
    settle();
    EXPECT_EQ(application->quit().unsavedChangesWarning(), nullptr);
    EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
}

} // namespace
} // namespace vellorquin::ui
