#include "app/library/vocabulary_csv.h"
#include "app/ui/pages/vocabulary_entry_card.h"
#include "app/ui/pages/vocabulary_list.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/pages/vocabulary_view.h"
#include "app/ui/shell/model_log_test_support.h"
#include "app/ui/shell/page_test_fixture.h"
#include "platform/qt/qt_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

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
    // Types one letter at the end of a field, as the keyboard does.
    void type(QLineEdit& field, char letter) {
        field.end(false);
        const QString text(QChar::fromLatin1(letter));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier, text);
        QApplication::sendEvent(&field, &press);
        settle();
    }
    void automate(const std::string& action, std::map<std::string, std::string> arguments) {
        store().applyAutomation(
            {platform::Uuid::random(), platform::Date::now().unixSeconds(), action, std::move(arguments)},
            [](const AutomationReply& reply) { EXPECT_TRUE(reply.ok) << reply.error.value_or(""); });
        settle();
    }

    static Pairs pairs(const std::vector<VocabularyEntry>& entries) {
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

TEST_F(VocabularyViewTest, EntryCardsEditInPlaceAndAnySaveWritesEveryEdit) {
    VocabularyView& view = pageWith({{platform::Uuid::random(), "kubernetes", "Kubernetes"},
                                     {platform::Uuid::random(), "lumaret", "Lumaret"}});
    ASSERT_EQ(view.cards().size(), 2u);
    VocabularyEntryCard& first = *view.cards()[0];
    VocabularyEntryCard& second = *view.cards()[1];
    EXPECT_EQ(first.phraseField()->placeholderText(), QStringLiteral("Phrase"));
    EXPECT_EQ(first.replacementField()->placeholderText(), QStringLiteral("Replacement (optional)"));

    first.phraseField()->setText(QStringLiteral("   "));
    settle();
    EXPECT_FALSE(first.saveButton()->isEnabled());
    EXPECT_TRUE(first.removeButton()->isEnabled());
    EXPECT_EQ(store().library().vocabulary[0].phrase, "   ") << "already in the library, unsaved";
    EXPECT_EQ(savedLibrary()->vocabulary[0].phrase, "kubernetes");

    second.replacementField()->setText(QStringLiteral("Lumaret app"));
    settle();
    second.saveButton()->click();
    settle();
    EXPECT_EQ(pairs(savedLibrary()->vocabulary), (Pairs{{"   ", "Kubernetes"}, {"lumaret", "Lumaret app"}}));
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
    settle();
    EXPECT_EQ(testing_support::readFile(dir / "out.csv"), VocabularyCSV::encode(vocabulary));
    EXPECT_EQ(doubles->fileChooser->saveRequests().back().proposedName, "Lumaret-vocabulary.csv");
    EXPECT_EQ(store().error(), std::nullopt);

    doubles->fileChooser->answerSave(dir / "missing-folder" / "out.csv");
    view.exportButton()->click();
    settle();
    ASSERT_TRUE(store().error().has_value()) << "a write failure is reported";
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
    settle();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));

    // An import whose save fails puts the vocabulary back as it was.
    testing_support::writeFile(dir / "terms.csv", "Helm,\r\n");
    doubles->fileChooser->answerOpen(dir / "terms.csv");
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().vocabularyImportTask().isDone(); })) << "the file is read";
    settle();
    EXPECT_EQ(shown(view), (Pairs{{"Corvenna", ""}}));
    restoreSaving();
    EXPECT_TRUE(savedLibrary()->vocabulary.empty());
}

TEST_F(VocabularyViewTest, TheAddFieldsAreEmptyAgainWhenThePageIsShownAgain) {
    VocabularyView& view = pageWith({});
    view.phraseField()->setText(QStringLiteral("half typed"));
    store().setPage(SidebarPage::snippets);
    settle();
    EXPECT_TRUE(page().phraseField()->text().isEmpty());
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

// A card far down the list edits its own entry in place, and keeps it while its row is scrolled out of sight
// with the focus in it; the model signals that one row.
TEST_F(VocabularyViewTest, AFieldFarDownEditsItsEntryInPlaceAndKeepsItOutOfSight) {
    VocabularyView& view = pageWith(numbered(5000));
    VocabularyList& list = *view.list();
    ModelLog log(list.rows());
    VocabularyEntryCard* card = list.cardAt(2500);
    ASSERT_NE(card, nullptr);
    QLineEdit& field = *card->phraseField();
    field.setFocus(Qt::MouseFocusReason);
    type(field, 's');
    EXPECT_EQ(store().library().vocabulary[2500].phrase, "term 2500s");
    EXPECT_EQ(log.lines, std::vector<std::string>{"changed 2500"});

    list.verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(card->row(), 2500) << "the card with the focus keeps its row";
    type(field, 'x');
    EXPECT_EQ(store().library().vocabulary[2500].phrase, "term 2500sx");
    EXPECT_EQ(store().library().vocabulary[0].phrase, "term 0");
    EXPECT_EQ(list.cards().front()->phraseField()->text(), QStringLiteral("term 0"));

    card->saveButton()->click();
    EXPECT_EQ(savedLibrary()->vocabulary[2500].phrase, "term 2500sx");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"changed 2500", "changed 2500"}));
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
    const std::vector<VocabularyEntry>& now = store().library().vocabulary;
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
    // Where the focus is: the row of its card and the control's place in it; {-1, -1} outside the list.
    const auto focused = [&]() -> std::pair<int, int> {
        QWidget* focus = QApplication::focusWidget();
        for (VocabularyEntryCard* card : list.cards()) {
            const auto controls = card->controls();
            for (std::size_t at = 0; at < controls.size(); ++at)
                if (controls[at] == focus)
                    return {card->row(), static_cast<int>(at)};
        }
        return {-1, -1};
    };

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

} // namespace
} // namespace vellorquin::ui
