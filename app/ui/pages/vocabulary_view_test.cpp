#include "app/library/vocabulary_csv.h"
#include "app/ui/pages/vocabulary_entry_card.h"
#include "app/ui/pages/vocabulary_list.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/shell/model_log_test_support.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "platform/qt/qt_text.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

namespace vellorquin::ui {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class VocabularyViewTest : public PageTest {
protected:
    VocabularyView& page() { return show<VocabularyView>(SidebarPage::vocabulary); }

    // The window is shown, so that the list has rows in sight.
    VocabularyView& pageWith(std::vector<VocabularyEntry> vocabulary) {
        start();
        store().updateLibrary([&](LibraryState& l) { l.vocabulary = std::move(vocabulary); });
        saveNow();
        application->window().resize(1120, 760);
        application->showWindow();
        return page();
    }
    // "term 0", "term 1", …, without replacements.
    static std::vector<VocabularyEntry> numbered(int count) {
        std::vector<VocabularyEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back({platform::Uuid::random(), "term " + std::to_string(i), ""});
        return entries;
    }
    void automate(const std::string& action, std::map<std::string, std::string> arguments) {
        store().applyAutomation(
            {platform::Uuid::random(), platform::Date::now().unixSeconds(), action, std::move(arguments)},
            [](const AutomationReply& reply) { EXPECT_TRUE(reply.ok) << reply.error.value_or(""); });
        settle();
    }

    // Where the focus is: the row of its card and the control's place in it; {-1, -1} outside the list.
    static std::pair<int, int> focusedControl(const VocabularyList& list) {
        QWidget* focus = QApplication::focusWidget();
        for (VocabularyEntryCard* card : list.cards()) {
            const auto controls = card->controls();
            for (std::size_t at = 0; at < controls.size(); ++at)
                if (controls[at] == focus)
                    return {card->row(), static_cast<int>(at)};
        }
        return {-1, -1};
    }
    // The window's scroll area around the page.
    static QAbstractScrollArea* pageAreaOf(const QWidget& view) {
        for (QWidget* above = view.parentWidget(); above; above = above->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(above))
                return area;
        return nullptr;
    }
    static Pairs pairs(const Vocabulary& entries) {
        Pairs result;
        for (const VocabularyEntry& entry : entries)
            result.emplace_back(entry.phrase, entry.replacement);
        return result;
    }
    static Pairs shown(const VocabularyView& view) {
        Pairs result;
        for (const VocabularyEntryCard* card : view.cards())
            result.emplace_back(card->phraseField()->text().toStdString(),
                                card->replacementField()->text().toStdString());
        return result;
    }
};

TEST_F(VocabularyViewTest, AddIsEnabledOnlyForAPhraseBeyondWhiteSpace) {
    VocabularyView& view = pageWith({});
    const struct {
        const char* phrase;
        bool enabled;
    } cases[] = {{"", false},       {"   ", false}, {"\n", false},
                 {" \t\n ", false}, {" a ", true},  {"Kubernetes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        view.phraseField()->setText(QString::fromUtf8(c.phrase));
        EXPECT_EQ(view.addButton()->isEnabled(), c.enabled);
    }
}

TEST_F(VocabularyViewTest, AddTrimsThePhraseKeepsTheReplacementClearsTheFieldsAndSaves) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    view.phraseField()->setText(QStringLiteral("  Corvenna \n"));
    view.replacementField()->setText(QStringLiteral(" Corvenna engine "));
    view.addButton()->click();
    settle();
    EXPECT_TRUE(view.phraseField()->text().isEmpty());
    EXPECT_TRUE(view.replacementField()->text().isEmpty());
    EXPECT_FALSE(view.addButton()->isEnabled());

    // The same phrase in another letter case is added again: only the CSV import merges.
    view.phraseField()->setText(QStringLiteral("Kubernetes"));
    view.addButton()->click();
    settle();
    const Pairs expected{{"kubernetes", ""}, {"Corvenna", " Corvenna engine "}, {"Kubernetes", ""}};
    EXPECT_EQ(pairs(store().library().vocabulary), expected);
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    EXPECT_EQ(shown(view), expected);
    EXPECT_NE(store().library().vocabulary[1].id, store().library().vocabulary[2].id);
}

// Enter in the phrase field adds the entry as Add does; on a blank phrase it adds nothing, as Add cannot.
TEST_F(VocabularyViewTest, EnterInThePhraseFieldAddsTheEntry) {
    VocabularyView& view = pageWith({});
    const auto pressEnter = [&](Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(view.phraseField(), &press);
        settle();
    };
    view.phraseField()->setText(QStringLiteral("   "));
    pressEnter(Qt::Key_Return);
    EXPECT_TRUE(store().library().vocabulary.empty());

    view.phraseField()->setText(QStringLiteral(" Corvenna "));
    view.replacementField()->setText(QStringLiteral("Corvenna engine"));
    pressEnter(Qt::Key_Return);
    view.phraseField()->setText(QStringLiteral("Lumaret"));
    pressEnter(Qt::Key_Enter);
    const Pairs expected{{"Corvenna", "Corvenna engine"}, {"Lumaret", ""}};
    EXPECT_EQ(pairs(store().library().vocabulary), expected);
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    EXPECT_TRUE(view.phraseField()->text().isEmpty());
    EXPECT_TRUE(view.replacementField()->text().isEmpty());
}

// What is typed in an entry's card is saved by that card's Save alone: saving anything else (adding an entry,
// another card's Save or Remove, a setting) writes neither it nor the library's copy of it in memory, and
// the card goes on showing what was typed. An entry whose phrase is cleared cannot be saved.
TEST_F(VocabularyViewTest, AnEditIsSavedByItsOwnSaveAlone) {
    const struct Case {
        const char* action;
        std::function<void(VocabularyView&)> run;
    } cases[] = {
        {"Add",
         [](VocabularyView& view) {
             view.phraseField()->setText(QStringLiteral("Corvenna"));
             view.addButton()->click();
         }},
        {"another entry's Save", [](VocabularyView& view) { view.cards()[1]->saveButton()->click(); }},
        {"another entry's Remove", [](VocabularyView& view) { view.cards()[2]->removeButton()->click(); }},
        {"a setting saved", [this](VocabularyView&) { store().saveLibrary(); }},
    };
    pageWith({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        store().updateLibrary([](LibraryState& library) {
            library.vocabulary = {{platform::Uuid::random(), "kubernetes", "Kubernetes"},
                                  {platform::Uuid::random(), "lumaret", "Lumaret"},
                                  {platform::Uuid::random(), "helm", ""}};
        });
        saveNow();
        store().setPage(SidebarPage::snippets); // the page is made afresh, with nothing typed
        settle();
        VocabularyView& view = page();
        VocabularyEntryCard& first = *view.cards()[0];
        EXPECT_EQ(first.phraseField()->placeholderText(), QStringLiteral("Phrase"));
        EXPECT_EQ(first.replacementField()->placeholderText(), QStringLiteral("Replacement (optional)"));
        first.phraseField()->setText(QStringLiteral("   "));
        settle();
        EXPECT_FALSE(first.saveButton()->isEnabled());
        EXPECT_TRUE(first.removeButton()->isEnabled());
        first.phraseField()->setText(QStringLiteral("k8s"));
        first.replacementField()->setText(QStringLiteral("Kubernetes cluster"));
        settle();
        EXPECT_TRUE(first.saveButton()->isEnabled());

        c.run(view);
        settle();
        EXPECT_EQ(store().library().vocabulary[0].phrase, "kubernetes") << "nothing typed is in the library";
        EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, "kubernetes");
        EXPECT_EQ(savedLibrary()->vocabulary[0].replacement, "Kubernetes");
        EXPECT_EQ(view.cards()[0]->phraseField()->text(), QStringLiteral("k8s")) << "still typed";

        view.cards()[0]->saveButton()->click();
        settle();
        EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, "k8s");
        EXPECT_EQ(savedLibrary()->vocabulary[0].replacement, "Kubernetes cluster");
        EXPECT_EQ(store().library().vocabulary[0].phrase, "k8s");
    }
}

TEST_F(VocabularyViewTest, RemoveSavesAtOnceAndAnEmptyListShowsOnlyTheHeader) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    view.cards()[0]->removeButton()->click();
    settle();
    EXPECT_TRUE(view.cards().empty());
    EXPECT_TRUE(savedLibrary()->vocabulary.empty());
}

TEST_F(VocabularyViewTest, ImportMergesIgnoringCaseThroughTheFileChooserAndShowsTheCounts) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", "Kubernetes"}});
    testing_support::writeFile(dir / "terms.csv",
                               "phrase,replacement\r\nKUBERNETES,K8s\r\nHelm,\r\nhelm,Helm chart\r\n");

    doubles->fileChooser->answerOpen(std::nullopt);
    view.importButton()->click();
    settle();
    EXPECT_EQ(pairs(store().library().vocabulary), (Pairs{{"kubernetes", "Kubernetes"}})) << "cancelled";

    ModelLog log(view.list()->rows());
    doubles->fileChooser->answerOpen(dir / "terms.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    finishSaves();
    EXPECT_EQ(store().status(), "Imported 3 vocabulary entries · 1 new");
    const Pairs expected{{"kubernetes", "K8s"}, {"Helm", "Helm chart"}};
    EXPECT_EQ(shown(view), expected);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"changed 0", "inserted 1"})) << "the rows it touched";
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), expected);
    const platform::OpenFileRequest& request = doubles->fileChooser->openRequests().back();
    EXPECT_EQ(request.allowedTypes, (std::vector<platform::FileType>{platform::FileType::commaSeparatedText,
                                                                     platform::FileType::plainText}));

    testing_support::writeFile(dir / "broken.csv", "phrase,replacement\r\n\"unfinished,x\r\n");
    doubles->fileChooser->answerOpen(dir / "broken.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    settle();
    EXPECT_EQ(store().error(), "CSV contains an unfinished quoted field.");
    EXPECT_EQ(shown(view), expected);
}

TEST_F(VocabularyViewTest, ExportWritesTheVocabularyAsCsvWithItsProposedName) {
    const std::vector<VocabularyEntry> vocabulary{{platform::Uuid::random(), "kubernetes", "Kubernetes"},
                                                  {platform::Uuid::random(), "say \"hi\", now", ""}};
    VocabularyView& view = pageWith(vocabulary);
    doubles->fileChooser->answerSave(dir / "out.csv");
    view.exportButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyExportTask().isDone(); }))
        << "the file is written";
    EXPECT_EQ(testing_support::readFile(dir / "out.csv"), VocabularyCSV::encode(vocabulary));
    EXPECT_EQ(doubles->fileChooser->saveRequests().back().proposedName, "Lumaret-vocabulary.csv");
    EXPECT_EQ(store().error(), std::nullopt);

    doubles->fileChooser->answerSave(dir / "missing-folder" / "out.csv");
    view.exportButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyExportTask().isDone(); }));
    ASSERT_TRUE(store().error().has_value()) << "a write failure is reported";
}

// A long export is encoded and written off the main thread: from the click until its file is whole the
// window's status line says how far it is, the window turning meanwhile; then the file holds the whole
// vocabulary and the status line what it said before. A million entries' export held the window for over a
// second without a word.
TEST_F(VocabularyViewTest, AMillionEntriesAreExportedWhileTheStatusLineSaysHowFarItIs) {
    const std::vector<VocabularyEntry> vocabulary = numbered(1'000'000);
    VocabularyView& view = pageWith(vocabulary);
    // A million rows' saves take seconds on their own and far longer on a loaded machine.
    ASSERT_TRUE(settleSaves(120'000));
    const QLabel& status = *application->window().statusText();
    const QString before = status.text();
    const std::filesystem::path file = dir / "terms.csv";
    doubles->fileChooser->answerSave(file);
    view.exportButton()->click();
    EXPECT_EQ(store().status(), "Exporting vocabulary… 0%") << "at once";

    const QString prefix = QStringLiteral("Exporting vocabulary… ");
    std::vector<int> told; // the percents the status line showed while the file was not yet whole
    ASSERT_TRUE(settleUntil(
        [&] {
            if (!std::filesystem::exists(file) && status.text().startsWith(prefix) &&
                status.text().endsWith(QLatin1Char('%'))) {
                const int percent = status.text().mid(prefix.size()).chopped(1).toInt();
                if (told.empty() || told.back() != percent)
                    told.push_back(percent);
            }
            return store().vocabularyExportTask().isDone();
        },
        120'000));
    settle();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()) &&
                std::adjacent_find(told.begin(), told.end()) == told.end())
        << "it only goes forward";
    EXPECT_GT(told.back(), 0) << "the window showed the export under way";
    EXPECT_LT(told.back(), 100);
    EXPECT_EQ(status.text(), before);
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_EQ(testing_support::readFile(file), VocabularyCSV::encode(vocabulary));
}

TEST_F(VocabularyViewTest, WhileBusyOnlyTheFileButtonsAreDisabled) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    EXPECT_TRUE(view.importButton()->isEnabled());
    store().toggleRecording(false, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_FALSE(view.importButton()->isEnabled());
    EXPECT_FALSE(view.exportButton()->isEnabled());
    view.phraseField()->setText(QStringLiteral("Helm"));
    EXPECT_TRUE(view.addButton()->isEnabled());
    EXPECT_TRUE(view.cards()[0]->saveButton()->isEnabled());
    EXPECT_TRUE(view.cards()[0]->removeButton()->isEnabled());

    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    settle();
    EXPECT_TRUE(view.importButton()->isEnabled());
    EXPECT_TRUE(view.exportButton()->isEnabled());
}

TEST_F(VocabularyViewTest, AFailedSaveKeepsTheNewEntryInMemoryAndReportsTheError) {
    VocabularyView& view = pageWith({});
    breakSaving();
    view.phraseField()->setText(QStringLiteral("Corvenna"));
    view.addButton()->click();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));

    // An import whose save fails puts the vocabulary back as it was, once the save has ended: the import's
    // task ends when its save is handed to the writer.
    testing_support::writeFile(dir / "terms.csv", "Helm,\r\n");
    doubles->fileChooser->answerOpen(dir / "terms.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    finishSaves();
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));
    restoreSaving();
    EXPECT_TRUE(savedLibrary()->vocabulary.empty());
}

// What is typed in the add row stays out of the library until Add, and in the row when the page is shown
// again (Add ready for it); once added, the row is empty there too.
TEST_F(VocabularyViewTest, TheAddRowKeepsWhatWasTypedUntilAdd) {
    typeAtEnd(*pageWith({}).phraseField(), "helm");
    typeAtEnd(*page().replacementField(), "chart");
    store().setPage(SidebarPage::snippets);
    settle();
    EXPECT_EQ(page().phraseField()->text(), QStringLiteral("helm"));
    EXPECT_EQ(page().replacementField()->text(), QStringLiteral("chart"));
    EXPECT_TRUE(page().addButton()->isEnabled());
    EXPECT_TRUE(store().library().vocabulary.empty()) << "nothing is in the library before Add";

    page().addButton()->click();
    finishSaves();
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), (Pairs{{"helm", "chart"}}));
    store().setPage(SidebarPage::snippets);
    settle();
    EXPECT_TRUE(page().phraseField()->text().isEmpty());
    EXPECT_TRUE(page().replacementField()->text().isEmpty());
    EXPECT_FALSE(page().addButton()->isEnabled());
}

// However long the vocabulary, the page makes cards only for the rows in sight, and scrolling hands the
// same cards the rows that come into sight.
TEST_F(VocabularyViewTest, OnlyTheRowsInSightHaveCardsWhateverTheLengthOfTheVocabulary) {
    VocabularyView& view = pageWith(numbered(5000));
    VocabularyList& list = *view.list();
    const int inSight = list.viewport()->height() / list.rowRect(0).height() + 2;
    ASSERT_GT(inSight, 3);
    QScrollBar& bar = *list.verticalScrollBar();
    for (const int scrolled : {0, bar.maximum() / 2, bar.maximum(), 0}) {
        SCOPED_TRACE(scrolled);
        bar.setValue(scrolled);
        settle();
        const std::vector<VocabularyEntryCard*> cards = list.cards();
        ASSERT_FALSE(cards.empty());
        for (const VocabularyEntryCard* card : cards) {
            EXPECT_TRUE(list.viewport()->rect().intersects(list.rowRect(card->row()))) << card->row();
            EXPECT_EQ(card->phraseField()->text(), QStringLiteral("term %1").arg(card->row()));
        }
        const QList<QWidget*> widgets = view.findChildren<QWidget*>();
        EXPECT_LE(std::count_if(widgets.begin(), widgets.end(),
                                [](QWidget* widget) { return dynamic_cast<VocabularyEntryCard*>(widget); }),
                  inSight + 1)
            << "cards made";
        EXPECT_LT(widgets.size(), 200) << "widgets of the whole page";
    }
}

// A card far down the list keeps what is typed in it while its row is scrolled out of sight with the focus
// in it, and its row keeps it when the card is handed other rows; Save writes it into that entry alone, and
// the model signals that one row.
TEST_F(VocabularyViewTest, WhatIsTypedFarDownStaysWithItsRowUntilItsSave) {
    VocabularyView& view = pageWith(numbered(5000));
    VocabularyList& list = *view.list();
    ModelLog log(list.rows());
    VocabularyEntryCard* card = list.cardAt(2500);
    ASSERT_NE(card, nullptr);
    QLineEdit& field = *card->phraseField();
    field.setFocus(Qt::MouseFocusReason);
    typeAtEnd(field, "s");
    EXPECT_EQ(store().library().vocabulary[2500].phrase, "term 2500");

    list.verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(card->row(), 2500) << "the card with the focus keeps its row";
    typeAtEnd(field, "x");
    EXPECT_EQ(list.cards().front()->phraseField()->text(), QStringLiteral("term 0"));

    // The focus goes elsewhere: the card is handed a row that comes into sight, and row 2500 shows what was
    // typed again.
    view.phraseField()->setFocus(Qt::MouseFocusReason);
    list.verticalScrollBar()->setValue(3 * list.viewport()->height());
    settle();
    const std::vector<VocabularyEntryCard*> shownNow = list.cards();
    ASSERT_NE(std::find(shownNow.begin(), shownNow.end(), card), shownNow.end());
    EXPECT_NE(card->row(), 2500);
    card = list.cardAt(2500);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->phraseField()->text(), QStringLiteral("term 2500sx"));
    EXPECT_TRUE(log.lines.empty());

    card->saveButton()->click();
    settle();
    EXPECT_EQ(store().library().vocabulary[2500].phrase, "term 2500sx");
    EXPECT_EQ(savedLibrary()->vocabulary[2500].phrase, "term 2500sx");
    EXPECT_EQ(savedLibrary()->vocabulary[2499].phrase, "term 2499");
    EXPECT_EQ(log.lines, std::vector<std::string>{"changed 2500"});
}

// Added and removed entries, from the page or from elsewhere (local automation), are inserted and removed
// where they stand; Remove takes its own card's entry, after its row moved up.
TEST_F(VocabularyViewTest, AddedAndRemovedEntriesReachTheirRowsAlone) {
    VocabularyView& view = pageWith(numbered(5000));
    store().updateLibrary([](LibraryState& library) { library.settings.automationEnabled = true; });
    VocabularyList& list = *view.list();
    ModelLog log(list.rows());
    const VocabularyEntry far = store().library().vocabulary[2500];
    VocabularyEntryCard* card = list.cardAt(2500);
    ASSERT_NE(card, nullptr);

    automate("remove_vocabulary", {{"phrase", "term 10"}});
    EXPECT_EQ(card->row(), 2499);
    EXPECT_EQ(card->phraseField()->text(), QStringLiteral("term 2500"));
    card->removeButton()->click();
    settle();
    automate("add_vocabulary", {{"phrase", "Corvenna"}});
    view.phraseField()->setText(QStringLiteral("Lumaret"));
    view.addButton()->click();
    settle();

    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"removed 10", "removed 2499", "inserted 4998", "inserted 4999"}));
    log.lines.clear();
    const Vocabulary& now = store().library().vocabulary;
    ASSERT_EQ(now.size(), 5000u);
    EXPECT_EQ(now[10].phrase, "term 11");
    EXPECT_EQ(now[2499].phrase, "term 2501");
    EXPECT_EQ(now[4998].phrase, "Corvenna");
    EXPECT_EQ(now[4999].phrase, "Lumaret");
    EXPECT_TRUE(std::none_of(now.begin(), now.end(),
                             [&](const VocabularyEntry& entry) { return entry.id == far.id; }));
    EXPECT_EQ(savedLibrary()->vocabulary, store().library().vocabulary);

    // An entry removed from elsewhere while its field has the focus takes the focus with it: what is typed
    // next edits no other entry.
    QLineEdit& typing = *list.cardAt(20)->phraseField();
    typing.setFocus(Qt::MouseFocusReason);
    automate("remove_vocabulary", {{"phrase", now[20].phrase}});
    QWidget* focus = view.window()->focusWidget();
    EXPECT_FALSE(focus && list.isAncestorOf(focus));
    EXPECT_EQ(log.lines, std::vector<std::string>{"removed 20"});
    ASSERT_EQ(now.size(), 4999u);
    for (int row : {4998, 4997, 2498, 20, 10}) {
        SCOPED_TRACE(row);
        VocabularyEntryCard* shown = list.cardAt(row);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->phraseField()->text(), platform::qtText(now[static_cast<std::size_t>(row)].phrase));
    }
}

// Tab and Shift+Tab go through the rows in their order, whichever card shows which row after scrolling; they
// come into the list at the first row in sight and leave it before the first row and after the last. Remove
// pressed with the keyboard leaves the focus on the row that takes the removed one's place.
TEST_F(VocabularyViewTest, TheKeyboardFocusFollowsTheRowsInTheirOrder) {
    VocabularyView& view = pageWith(numbered(40));
    VocabularyList& list = *view.list();
    QScrollBar& bar = *list.verticalScrollBar();
    bar.setValue(bar.maximum() / 2); // the cards are handed other rows, out of the order they were made in
    settle();
    int first = 0; // the first row in sight
    while (list.rowRect(first).bottom() < 0)
        ++first;
    ASSERT_GT(first, 0);
    QWidget& window = *view.window();
    window.activateWindow();
    settle();
    const auto press = [&](bool backwards) {
        QKeyEvent key(QEvent::KeyPress, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                      backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &key);
        settle();
    };
    const auto focused = [&] { return focusedControl(list); };

    view.exportButton()->setFocus(Qt::TabFocusReason);
    settle();
    std::vector<std::pair<int, int>> reached, expected;
    const int scrolled = bar.value();
    for (int row = first; row < first + 15; ++row)
        for (int control = 0; control < 4; ++control) {
            press(false);
            reached.push_back(focused());
            expected.emplace_back(row, control);
        }
    EXPECT_EQ(reached, expected);
    EXPECT_GT(bar.value(), scrolled) << "the rows reached were scrolled into sight";

    reached.clear();
    for (int step = 0; step < 6; ++step) {
        press(true);
        reached.push_back(focused());
    }
    const int last = first + 14;
    EXPECT_EQ(reached, (std::vector<std::pair<int, int>>{
                           {last, 2}, {last, 1}, {last, 0}, {last - 1, 3}, {last - 1, 2}, {last - 1, 1}}));

    list.cardAt(5)->removeButton()->setFocus(Qt::TabFocusReason);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(QApplication::focusWidget(), &space);
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(QApplication::focusWidget(), &spaceUp);
    settle();
    ASSERT_EQ(store().library().vocabulary.size(), 39u);
    EXPECT_EQ(focused(), (std::pair<int, int>{5, 0}));
    EXPECT_EQ(list.cardAt(5)->phraseField()->text(), QStringLiteral("term 6"));

    list.cardAt(0)->phraseField()->setFocus(Qt::MouseFocusReason);
    settle();
    press(true);
    EXPECT_EQ(QApplication::focusWidget(), view.exportButton());
    list.cardAt(38)->removeButton()->setFocus(Qt::MouseFocusReason);
    settle();
    press(false);
    EXPECT_EQ(focused(), (std::pair<int, int>{-1, -1})) << "past the last row, out of the list";
}

// The keys walk the list to its ends from wherever the focus is on the page: a card's field or button, the
// list itself, or the page around it. The focus stays on the same control of the row it reaches, which is in
// sight; Home and End in a text field move its cursor instead.
TEST_F(VocabularyViewTest, TheKeysWalkTheListToItsEnds) {
    VocabularyView& view = pageWith(numbered(2000));
    VocabularyList& list = *view.list();
    QWidget& window = *view.window();
    window.activateWindow();
    settle();
    QAbstractScrollArea* pageArea = pageAreaOf(view);
    ASSERT_NE(pageArea, nullptr);
    const int page = list.viewport()->height() / (list.rowRect(1).top() - list.rowRect(0).top());
    ASSERT_GT(page, 2);
    constexpr int kPhrase = 0, kRemove = 3, kLast = 1999;
    const auto focused = [&] { return focusedControl(list); };
    enum class From { control, theList, thePage };
    const struct Case {
        const char* name;
        From from;
        int row, place; // where the focus starts, for From::control
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::pair<int, int> reached;
    } cases[] = {
        {"Ctrl+End in a field",
         From::control,
         0,
         kPhrase,
         Qt::Key_End,
         Qt::ControlModifier,
         {kLast, kPhrase}},
        {"Ctrl+Home in a field",
         From::control,
         kLast,
         kPhrase,
         Qt::Key_Home,
         Qt::ControlModifier,
         {0, kPhrase}},
        {"End on a button", From::control, 0, kRemove, Qt::Key_End, Qt::NoModifier, {kLast, kRemove}},
        {"Home on a button", From::control, kLast, kRemove, Qt::Key_Home, Qt::NoModifier, {0, kRemove}},
        {"End in a field moves its cursor",
         From::control,
         5,
         kPhrase,
         Qt::Key_End,
         Qt::NoModifier,
         {5, kPhrase}},
        {"Page Down in a field",
         From::control,
         0,
         kPhrase,
         Qt::Key_PageDown,
         Qt::NoModifier,
         {page, kPhrase}},
        {"Page Down on a button",
         From::control,
         0,
         kRemove,
         Qt::Key_PageDown,
         Qt::NoModifier,
         {page, kRemove}},
        {"Page Down at the end",
         From::control,
         kLast,
         kPhrase,
         Qt::Key_PageDown,
         Qt::NoModifier,
         {kLast, kPhrase}},
        {"Page Up", From::control, 100, kPhrase, Qt::Key_PageUp, Qt::NoModifier, {100 - page, kPhrase}},
        {"Down", From::control, 100, kRemove, Qt::Key_Down, Qt::NoModifier, {101, kRemove}},
        {"Up", From::control, 100, kPhrase, Qt::Key_Up, Qt::NoModifier, {99, kPhrase}},
        {"End on the list", From::theList, 0, 0, Qt::Key_End, Qt::NoModifier, {kLast, kPhrase}},
        {"Page Down on the list", From::theList, 0, 0, Qt::Key_PageDown, Qt::NoModifier, {page, kPhrase}},
        {"End on the page", From::thePage, 0, 0, Qt::Key_End, Qt::NoModifier, {kLast, kPhrase}},
        {"Ctrl+End on the page", From::thePage, 0, 0, Qt::Key_End, Qt::ControlModifier, {kLast, kPhrase}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.verticalScrollBar()->setValue(0);
        settle();
        if (c.from == From::control)
            list.cardAt(c.row)->controls()[static_cast<std::size_t>(c.place)]->setFocus(Qt::MouseFocusReason);
        else
            (c.from == From::theList ? static_cast<QWidget*>(&list) : pageArea)
                ->setFocus(Qt::MouseFocusReason);
        settle();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        settle();
        EXPECT_EQ(focused(), c.reached);
        const QRect place = list.rowRect(c.reached.first);
        EXPECT_GE(place.top(), 0);
        EXPECT_LE(place.bottom(), list.viewport()->height());
    }
}

// The page does not scroll: the list takes the height below the header, and its scroll bar, the only one, is
// whole in the window, at the default size and at the smallest.
TEST_F(VocabularyViewTest, TheListsScrollBarIsTheOnlyOneAndWholeInTheWindow) {
    VocabularyView& view = pageWith(numbered(1000));
    QWidget& window = *view.window();
    QAbstractScrollArea* pageArea = pageAreaOf(view);
    ASSERT_NE(pageArea, nullptr);
    for (const QSize size : {QSize(1120, 760), window.minimumSize()}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        settle();
        EXPECT_EQ(pageArea->verticalScrollBar()->maximum(), 0) << "the page has nothing to scroll";
        const QScrollBar& bar = *view.list()->verticalScrollBar();
        ASSERT_TRUE(bar.isVisible());
        EXPECT_GT(bar.maximum(), 0);
        const QRect inWindow(bar.mapTo(&window, QPoint(0, 0)), bar.size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << inWindow.bottom() << " in " << window.height();
        EXPECT_GE(view.list()->viewport()->height(), view.list()->rowRect(0).height()) << "a row at least";
        const int listBottom = view.list()->mapTo(pageArea->viewport(), QPoint(0, view.list()->height())).y();
        EXPECT_GE(listBottom, pageArea->viewport()->height() - 28)
            << "the list fills the page down to its margin";
    }
}

// A file that cannot be read, is not UTF-8 or is malformed says on the page that the import failed and why,
// over the status a previous import left; the vocabulary stays as it was.
TEST_F(VocabularyViewTest, AFailedImportSaysSoInTheStatusLine) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", ""}});
    testing_support::writeFile(dir / "good.csv", "Helm,\r\n");
    std::filesystem::create_directories(dir / "a folder.csv");
    const struct Case {
        const char* name;
        std::string bytes; // none: the file is not written
        std::string fileName;
        std::string reason;
    } cases[] = {
        {"unbalanced quotes", "phrase,replacement\r\n\"Helm,x\r\n", "quotes.csv",
         "CSV contains an unfinished quoted field."},
        {"a quote inside a field", "He\"lm,x\r\n", "quote.csv",
         "CSV contains a quote inside an unquoted field."},
        {"not UTF-8",
         "Stra\xdf"
         "e,x\r\n",
         "latin1.csv", "Could not read " + (dir / "latin1.csv").string() + ": the file is not UTF-8 text."},
        {"gone", "", "gone.csv",
         "Could not open " + (dir / "gone.csv").string() + ": No such file or directory"},
        {"a folder", "", "a folder.csv", (dir / "a folder.csv").string() + " is not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubles->fileChooser->answerOpen(dir / "good.csv");
        view.importButton()->click();
        ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); }));
        finishSaves();
        ASSERT_TRUE(store().status().starts_with("Imported 1 vocabulary entries")) << store().status();
        const Vocabulary before = store().library().vocabulary;

        if (!c.bytes.empty())
            testing_support::writeFile(dir / c.fileName, c.bytes);
        doubles->fileChooser->answerOpen(dir / c.fileName);
        view.importButton()->click();
        ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); }));
        settle();
        const std::string said = "Vocabulary import failed: " + c.reason;
        EXPECT_EQ(store().status(), said);
        EXPECT_EQ(application->window().statusText()->text().toStdString(), said);
        EXPECT_EQ(store().error(), c.reason);
        EXPECT_EQ(store().library().vocabulary, before);
    }
}

// A phrase, imported or from elsewhere, is never saved cut by an edit it did not get: one that a text field
// can hold (32,767 characters) is shown whole and an edit keeps the rest; a longer one is shown by its start,
// read-only, and kept whole while the rest of its entry is edited and saved. A card handed another row after
// it edits again.
TEST_F(VocabularyViewTest, ALongPhraseIsNeverSavedCut) {
    std::vector<VocabularyEntry> entries = numbered(200);
    entries[0].phrase = std::string(30'000, 'a');
    entries[1].phrase = std::string(40'000, 'b');
    VocabularyView& view = pageWith(entries);
    VocabularyList& list = *view.list();
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);

    VocabularyEntryCard& fits = *list.cardAt(0);
    EXPECT_EQ(fits.phraseField()->text().size(), 30'000);
    fits.phraseField()->setFocus(Qt::MouseFocusReason);
    fits.phraseField()->end(false);
    QApplication::sendEvent(fits.phraseField(), &backspace);
    fits.saveButton()->click();
    settle();
    EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, std::string(29'999, 'a'));

    VocabularyEntryCard& tooLong = *list.cardAt(1);
    EXPECT_TRUE(tooLong.phraseField()->isReadOnly());
    EXPECT_EQ(tooLong.phraseField()->text(), QString(32'767, QChar('b')));
    EXPECT_TRUE(tooLong.phraseField()->toolTip().contains(QStringLiteral("40000 characters")));
    tooLong.phraseField()->setFocus(Qt::MouseFocusReason);
    tooLong.phraseField()->end(false);
    QApplication::sendEvent(tooLong.phraseField(), &backspace);
    tooLong.replacementField()->setText(QStringLiteral("B"));
    tooLong.saveButton()->click();
    settle();
    EXPECT_EQ(savedLibrary()->vocabulary[1].phrase, entries[1].phrase) << "whole";
    EXPECT_EQ(savedLibrary()->vocabulary[1].replacement, "B");

    view.phraseField()->setFocus(Qt::MouseFocusReason); // the card may be handed another row
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    settle();
    const std::vector<VocabularyEntryCard*> shown = list.cards();
    ASSERT_NE(std::find(shown.begin(), shown.end(), &tooLong), shown.end());
    EXPECT_GT(tooLong.row(), 1);
    EXPECT_FALSE(tooLong.phraseField()->isReadOnly());
    EXPECT_TRUE(tooLong.phraseField()->toolTip().isEmpty());
}

// A phrase too long to edit is shown so that it does not look editable (no field's frame around it), and its
// note reaches the keyboard user, who never sees a tooltip: it shows when Tab brings the focus to the field,
// and assistive technologies read it. A card handed an ordinary entry after it is a field to type in again.
TEST_F(VocabularyViewTest, ALongPhraseLooksReadOnlyAndSaysWhyToTheKeyboard) {
    std::vector<VocabularyEntry> entries = numbered(200);
    entries[0].phrase = std::string(40'000, 'b');
    VocabularyView& view = pageWith(entries);
    VocabularyList& list = *view.list();
    application->window().activateWindow();
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &application->window(); }));
    const QString note =
        QStringLiteral("This text is too long to edit here (40000 characters); it is kept whole.");

    VocabularyEntryCard& tooLong = *list.cardAt(0);
    QLineEdit& field = *tooLong.phraseField();
    EXPECT_FALSE(field.hasFrame());
    EXPECT_TRUE(tooLong.replacementField()->hasFrame());
    EXPECT_EQ(field.accessibleDescription(), note);
    field.setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), &field);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), note);
    tooLong.replacementField()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text() == note) << "the note stays with its field";

    view.phraseField()->setFocus(Qt::MouseFocusReason); // the card may be handed another row
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    settle();
    ASSERT_GT(tooLong.row(), 0);
    EXPECT_TRUE(field.hasFrame());
    EXPECT_TRUE(field.accessibleDescription().isEmpty());
    field.setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(QToolTip::isVisible());
}

// What is typed in an entry is kept only by the entry's own Save, and kept until then wherever the user goes:
// leaving the page and coming back shows it again, and Ctrl+Q, from any page, warns before it is lost, as it
// does for changes the library could not save (its buttons each named and alone said to have the focus: the
// button box said so too, without a name), and quits at once when nothing typed differs from what is saved.
TEST_F(VocabularyViewTest, AnEditNotSavedOutlivesThePageAndQuittingWarnsFirst) {
    pageWith(numbered(3));
    const auto card = [this] { return page().cards()[1]; };
    typeAtEnd(*card()->replacementField(), "x");
    typeAtEnd(*card()->phraseField(), "y");
    QAction& quit = *application->window().quitAction();

    store().setPage(SidebarPage::home);
    settle();
    EXPECT_EQ(pairs(store().library().vocabulary)[1], (std::pair<std::string, std::string>{"term 1", ""}))
        << "nothing typed is in the library before its Save";
    quit.trigger();
    settle();
    QMessageBox* warning = application->quit().unsavedChangesWarning();
    ASSERT_NE(warning, nullptr) << "the quit from another page warns";
    EXPECT_EQ(warning->text(), QStringLiteral("Quit without your latest changes?"));
    EXPECT_EQ(
        warning->informativeText(),
        QStringLiteral("What you typed in Vocabulary is not saved yet; Save keeps it. If you quit now, it is "
                       "lost."));
    const std::vector<QWidget*> stops = tabWalk(*warning);
    EXPECT_EQ(stops.size(), 2u) << "Quit Anyway and Cancel";
    for (QWidget* stop : stops)
        expectNamedAndAloneFocused(*stop);
    warning->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(store().isTerminating());

    EXPECT_EQ(shown(page())[1], (std::pair<std::string, std::string>{"term 1y", "x"}))
        << "coming back shows what was typed";
    EXPECT_TRUE(card()->saveButton()->isEnabled());
    card()->saveButton()->click();
    settle();
    quit.trigger();
    settle();
    EXPECT_EQ(application->quit().unsavedChangesWarning(), nullptr);
    EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
    EXPECT_EQ(pairs(savedLibrary()->vocabulary)[1], (std::pair<std::string, std::string>{"term 1y", "x"}));
}

} // namespace
} // namespace vellorquin::ui
