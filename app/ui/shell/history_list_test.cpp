#include "app/core/app_store.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

Transcript dictation(std::string text) {
    Transcript entry;
    entry.date = platform::Date::now();
    entry.raw = text;
    entry.title = text.substr(0, 64);
    entry.text = std::move(text);
    entry.mode = "Dictation";
    return entry;
}

// How far apart two pictures of one size are, in the largest difference of a colour channel: a row drawn
// through a kept picture may blend its antialiased edges a shade apart from the card drawn in place.
int farthestShade(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int farthest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor one = a.pixelColor(x, y), other = b.pixelColor(x, y);
            farthest = std::max({farthest, std::abs(one.red() - other.red()),
                                 std::abs(one.green() - other.green()), std::abs(one.blue() - other.blue())});
        }
    return farthest;
}

std::vector<Transcript> dictations(int count) {
    std::vector<Transcript> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(dictation("Dictation number " + std::to_string(i) + "."));
        result.back().raw = "dictation number " + std::to_string(i); // shown under the text when expanded
    }
    return result;
}

class HistoryListTest : public PageTest {
protected:
    // The history becomes `entries` and a list of 700 × 500 shows it, below a header 120 px tall when asked.
    HistoryList& list(std::vector<Transcript> entries, bool withHeader = false) {
        if (!application)
            start();
        setHistory(std::move(entries));
        model_ = std::make_unique<HistoryModel>(store());
        search_ = std::make_unique<HistorySearch>(*model_);
        list_ = std::make_unique<HistoryList>(
            store(), [this](const std::string& text) { copied.push_back(text); }, *search_);
        if (withHeader) {
            auto* header = new QLabel(QStringLiteral("Above the history"));
            header->setMinimumHeight(120);
            list_->setHeader(header);
        }
        list_->resize(700, 500);
        list_->show();
        settle();
        return *list_;
    }
    void setHistory(std::vector<Transcript> entries) {
        store().updateLibrary([&](LibraryState& library) { library.history = std::move(entries); });
        saveNow();
        settle();
    }
    HistorySearch& search() { return *search_; }
    // The pointer moves over the middle of a row, as the user's mouse does.
    void hover(HistoryList& shown, int row) {
        const QPoint at = shown.rowRect(row).center();
        QMouseEvent move(QEvent::MouseMove, at, shown.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(shown.viewport(), &move);
        settle();
    }
    // Every card widget there is, the one that paints the rows included.
    static int cardWidgets(const HistoryList& shown) {
        int count = 0;
        for (const QWidget* widget : shown.findChildren<QWidget*>())
            count += dynamic_cast<const TranscriptCard*>(widget) != nullptr ? 1 : 0;
        return count;
    }
    void TearDown() override {
        list_.reset();
        search_.reset();
        model_.reset();
    }

private:
    std::unique_ptr<HistoryModel> model_;
    std::unique_ptr<HistorySearch> search_;
    std::unique_ptr<HistoryList> list_;
};

// With a header above the rows too (the rows were left unpainted below a header in sight).
TEST_F(HistoryListTest, PaintsEachRowAsItsCardWithoutAWidgetPerEntry) {
    for (const bool withHeader : {false, true}) {
        SCOPED_TRACE(withHeader ? "below a header" : "alone");
        HistoryList& shown = list(dictations(500), withHeader);
        EXPECT_TRUE(shown.cards().empty());
        EXPECT_EQ(cardWidgets(shown), 1) << "one card, out of sight, paints every row";

        const QRect first = shown.rowRect(0);
        ASSERT_GT(first.height(), 0);
        ASSERT_LT(first.bottom(), shown.viewport()->height());
        // Painted with all that is in sight, as the window paints it.
        const QImage painted = shown.viewport()->grab().toImage().copy(first);
        TranscriptCard* card = shown.cardAt(0);
        ASSERT_NE(card, nullptr);
        settle();
        EXPECT_EQ(card->geometry(), first);
        const QImage real = shown.viewport()->grab().toImage().copy(first);
        EXPECT_LE(farthestShade(painted, real), 2) << "the painted row looks like the card that replaces it";
    }
}

TEST_F(HistoryListTest, ALongTextIsPaintedAsItsCardShowsItAtEveryWidth) {
    std::vector<Transcript> entries = dictations(3);
    for (int i = 0; i < 600; ++i) // a long transcript, in one paragraph and a sentence a line
        entries[0].text += " Then sentence number " + std::to_string(i) + " of a long meeting.";
    entries[1].text = entries[0].text;
    std::replace(entries[1].text.begin(), entries[1].text.end(), '.', '\n');
    HistoryList& shown = list(entries);
    for (const int width : {700, 1100, 500}) {
        SCOPED_TRACE(width);
        shown.resize(width, 500);
        settle();
        for (int row = 0; row < 2; ++row) {
            const QRect place = shown.rowRect(row);
            const QImage painted = shown.viewport()->grab(place).toImage();
            TranscriptCard* card = shown.cardAt(row);
            ASSERT_NE(card, nullptr);
            settle();
            EXPECT_EQ(card->geometry(), place);
            EXPECT_LE(farthestShade(painted, shown.viewport()->grab(place).toImage()), 2)
                << "row " << row << ": the painted row looks like the card that replaces it";
        }
        shown.cardAt(2); // the cards leave the long rows, to be painted again at the next width
        settle();
    }
}

TEST_F(HistoryListTest, ANewPaletteDrawsTheRowsAgainInIt) {
    HistoryList& shown = list(dictations(3));
    const QRect first = shown.rowRect(0);
    const QImage light = shown.viewport()->grab(first).toImage();
    QPalette dark = shown.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 236));
    dark.setColor(QPalette::Text, QColor(236, 236, 236));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 236));
    shown.setPalette(dark);
    settle();
    const QImage painted = shown.viewport()->grab(first).toImage();
    EXPECT_GT(farthestShade(painted, light), 100) << "no row drawn in the old palette is kept";
    shown.cardAt(0);
    settle();
    EXPECT_LE(farthestShade(painted, shown.viewport()->grab(first).toImage()), 2);
}

TEST_F(HistoryListTest, HoveringARowBringsItsCardAndTheSameCardMovesAlong) {
    HistoryList& shown = list(dictations(20));
    hover(shown, 0);
    ASSERT_EQ(shown.cards().size(), 1u);
    TranscriptCard* card = shown.cards()[0];
    EXPECT_EQ(card->entry().text, "Dictation number 0.");
    EXPECT_EQ(card->geometry(), shown.rowRect(0));
    EXPECT_TRUE(card->isVisible());

    hover(shown, 2);
    ASSERT_EQ(shown.cards().size(), 1u);
    EXPECT_EQ(shown.cards()[0], card);
    EXPECT_EQ(card->entry().text, "Dictation number 2.");
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("Dictation number 2."));
    EXPECT_EQ(card->geometry(), shown.rowRect(2));
    EXPECT_EQ(cardWidgets(shown), 2);
}

TEST_F(HistoryListTest, ACardInUseStaysAndTheRowsBelowMakeRoomForIt) {
    std::vector<Transcript> entries = dictations(20);
    entries[0].text = "One.\nTwo.\nThree.\nFour.\nFive.\nSix."; // three lines while collapsed
    HistoryList& shown = list(entries);
    const int rowTop = shown.rowRect(1).top();
    TranscriptCard* first = shown.cardAt(0);
    first->expandButton()->click();
    settle();
    EXPECT_GT(first->height(), shown.rowRect(2).height()) << "the expanded card is taller than a row";
    EXPECT_EQ(shown.rowRect(0), first->geometry());
    EXPECT_GT(shown.rowRect(1).top(), rowTop);
    EXPECT_EQ(shown.rowRect(1).top() - first->geometry().bottom(),
              shown.rowRect(2).top() - shown.rowRect(1).bottom());

    hover(shown, 1);
    ASSERT_EQ(shown.cards().size(), 2u);
    EXPECT_EQ(shown.cards()[0], first);
    EXPECT_TRUE(first->expanded());
    EXPECT_EQ(shown.cards()[1]->entry().text, "Dictation number 1.");

    // Collapsed, the card is free again: one card moves to the next row hovered, the other goes.
    first->expandButton()->click();
    settle();
    hover(shown, 3);
    ASSERT_EQ(shown.cards().size(), 1u);
    EXPECT_EQ(shown.cards()[0]->entry().text, "Dictation number 3.");
    EXPECT_EQ(shown.rowRect(1).top(), rowTop);
}

TEST_F(HistoryListTest, CardsFollowTheirEntriesAndOnlyTheChangesThatTouchThem) {
    std::vector<Transcript> entries = dictations(3);
    HistoryList& shown = list(entries);
    TranscriptCard* card = shown.cardAt(1);
    card->expandButton()->click();
    QLabel* body = card->bodyText();

    store().updateLibrary([](LibraryState& library) {
        library.history.insert(library.history.begin(), dictation("A new first entry."));
    });
    settle();
    ASSERT_EQ(shown.cards().size(), 1u);
    EXPECT_EQ(shown.cards()[0], card);
    EXPECT_EQ(shown.cardAt(2), card) << "the card moved down with its entry";
    EXPECT_EQ(card->geometry(), shown.rowRect(2));
    EXPECT_TRUE(card->expanded());

    // A change of the store that leaves the history alone leaves the card as it is.
    store().updateLibrary(
        [](LibraryState& library) { library.settings.liveCaptions = !library.settings.liveCaptions; });
    settle();
    EXPECT_EQ(shown.cardAt(2), card);
    EXPECT_EQ(card->bodyText(), body);
    EXPECT_TRUE(card->expanded());

    store().updateLibrary([](LibraryState& library) {
        library.history.edit(2, [](Transcript& entry) { entry.text = "Edited."; });
    });
    settle();
    EXPECT_EQ(card->bodyText()->text(), QStringLiteral("Edited."));
    EXPECT_TRUE(card->expanded());

    store().updateLibrary([](LibraryState& library) { library.history.erase(library.history.begin() + 2); });
    settle();
    EXPECT_TRUE(shown.cards().empty()) << "the card went with its entry";
    EXPECT_EQ(search().rowCount(), 3);
}

TEST_F(HistoryListTest, EveryOperationOfTheCardIsReachedFromARow) {
    HistoryList& shown = list(dictations(3));
    TranscriptCard* card = shown.cardAt(1);
    card->copyButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Dictation number 1."});

    const auto file = dir / "exported.txt";
    doubles->fileChooser->answerSave(file);
    card->exportButton()->click();
    EXPECT_EQ(testing_support::readFile(file), "Dictation number 1.");

    EXPECT_TRUE(card->editAction()->isEnabled());
    EXPECT_TRUE(card->applyModeAction()->isEnabled());
    card->deleteAction()->trigger();
    QMessageBox* confirmation = card->deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete transcript"))
            button->click();
    settle();
    ASSERT_EQ(store().library().history.size(), 2u);
    EXPECT_EQ(search().rowCount(), 2);
    EXPECT_EQ(search().entry(1).text, "Dictation number 2.");
    EXPECT_TRUE(shown.cards().empty());
}

TEST_F(HistoryListTest, TheWheelScrollsTheRowsAndTheCardMovesWithItsRow) {
    HistoryList& shown = list(dictations(200));
    TranscriptCard* card = shown.cardAt(1);
    const int cardTop = card->y();
    EXPECT_EQ(shown.rowAt(0), 0);
    for (int i = 0; i < 10; ++i) {
        const QPointF at(100, 100);
        QWheelEvent wheel(at, shown.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(shown.viewport(), &wheel);
    }
    settle();
    const int scrolled = shown.verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    EXPECT_EQ(card->y(), cardTop - scrolled);
    EXPECT_EQ(card->geometry(), shown.rowRect(1));
    EXPECT_GT(shown.rowAt(0), 0);
}

// The keys move the row reached, and its card comes into sight there; Page Down and Page Up move it by the
// list's height of rows, so that the arrow keys go on from the rows shown.
TEST_F(HistoryListTest, TheKeysBringTheCardOfEachRowInSight) {
    HistoryList& shown = list(dictations(50));
    const int page = shown.viewport()->height() / (shown.rowRect(1).top() - shown.rowRect(0).top());
    ASSERT_GT(page, 1);
    const struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    } cases[] = {
        {Qt::Key_Down, Qt::NoModifier, 0},           {Qt::Key_PageDown, Qt::NoModifier, page},
        {Qt::Key_Down, Qt::NoModifier, page + 1},    {Qt::Key_PageDown, Qt::NoModifier, 2 * page + 1},
        {Qt::Key_PageUp, Qt::NoModifier, page + 1},  {Qt::Key_End, Qt::NoModifier, 49},
        {Qt::Key_PageDown, Qt::NoModifier, 49},      {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 0},         {Qt::Key_End, Qt::ControlModifier, 49},
        {Qt::Key_PageUp, Qt::NoModifier, 49 - page}, {Qt::Key_Home, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString() + " to row " +
                     std::to_string(c.row));
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(&shown, &press);
        settle();
        ASSERT_EQ(shown.cards().size(), 1u);
        EXPECT_EQ(shown.cards()[0]->entry().text, "Dictation number " + std::to_string(c.row) + ".");
        const QRect place = shown.rowRect(c.row);
        EXPECT_GE(place.top(), 0);
        EXPECT_LE(place.bottom(), shown.viewport()->height());
    }
}

TEST_F(HistoryListTest, IsAsTallAsItsRowsUpToTheRoomItHas) {
    HistoryList& shown = list(dictations(2));
    EXPECT_EQ(shown.sizeHint().height(), shown.rowRect(1).bottom() + 1);
    setHistory(dictations(200));
    settle();
    EXPECT_EQ(search().rowCount(), 200);
    EXPECT_EQ(shown.sizeHint().height(), 600) << "outside a scroll area it grows no taller than 600 px";
}

// The row the keys reach is shown and told: its card takes the keyboard focus, drawn around it, and assistive
// technologies read the entry by its title (the row was reached where nothing showed it). The next key goes
// on from there.
TEST_F(HistoryListTest, TheRowTheKeysReachHasTheFocusShownAndNamed) {
    HistoryList& shown = list(dictations(20));
    shown.activateWindow();
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &shown; }));
    shown.setFocus(Qt::MouseFocusReason);
    settle();
    for (int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &down);
        settle();
        auto* card = dynamic_cast<TranscriptCard*>(QApplication::focusWidget());
        ASSERT_NE(card, nullptr) << "the focus is not on a card";
        EXPECT_EQ(card->entry().text, "Dictation number " + std::to_string(row) + ".");
        EXPECT_EQ(accessibleName(card), QString::fromStdString(card->entry().title));
        EXPECT_TRUE(showsTheFocus(*card));
        EXPECT_EQ(shown.cards().size(), 1u);
    }
}

} // namespace
} // namespace vellorquin::ui
