#pragma once

#include <QAbstractScrollArea>
#include <cstddef>
#include <map>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class VocabularyEntryCard;
class VocabularyModel;

// The vocabulary as a list in which only the rows in sight have a card: as the list scrolls, the cards of
// rows that leave it are handed the rows that come into it, so that showing the list, scrolling it and
// following a change cost the same for ten entries or a million. A card that holds the keyboard focus keeps
// its row while the row is scrolled away, so that typing goes on where it began. Rows are of one height.
// Tab and Shift+Tab go through the rows in their order, scrolling the next one into sight, and come into the
// list at the first or the last row in sight. The keys walk the rows, the focus staying on the same control
// of the row reached: Up and Down one row, Page Up and Page Down a list's height of rows, Ctrl+Home and
// Ctrl+End (and Home and End outside the text fields, where they move the cursor) to the first and the last
// row. It takes the height its page gives it, at least a row's, and scrolls its rows in it: the page does
// not scroll around it.
class VocabularyList final : public QAbstractScrollArea {
public:
    VocabularyList(AppStore& store, VocabularyModel& rows, QWidget* parent = nullptr);

    VocabularyModel& rows() const { return rows_; }
    // The cards that show a row now, top to bottom: those of the rows in sight, and the one with the focus.
    std::vector<VocabularyEntryCard*> cards() const;
    // The card of `row`, scrolled into sight; nullptr for a row that does not exist.
    VocabularyEntryCard* cardAt(int row);
    // The place of a row in the viewport.
    QRect rowRect(int row) const;
    void scrollToRow(int row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowHeight() const;
    int step() const; // from a row's top to the next row's
    int contentHeight() const;
    // Hands the rows in sight a card each, lets the cards of rows out of sight go (but the one with the
    // focus) and places them all.
    void layoutCards();
    VocabularyEntryCard* take(); // a card that shows no row
    void release(VocabularyEntryCard* card);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void rowsReset();
    // The card of `row` (brought into sight) takes the focus: its first control, or its last one.
    void focusRow(int row, bool first, Qt::FocusReason reason);
    // The card of `row` (brought into sight) takes the focus on its control at `place` (of controls()), or
    // on the first one that takes it.
    void focusControl(int row, std::size_t place);
    // Moves the focus to the row that `key` leads to from the control with the focus; false for a key that
    // walks no row from there (Home and End in a text field move its cursor).
    bool walk(const QKeyEvent& key);

    AppStore& store_;
    VocabularyModel& rows_;
    std::map<int, VocabularyEntryCard*> live_; // by row
    std::vector<VocabularyEntryCard*> spare_;  // made before, showing no row
    mutable int rowHeight_ = -1;               // measured once per style
    int hintedHeight_ = -1;                    // the height the size hint last gave
    int firstInSight_ = 0;
    int lastInSight_ = -1;
    bool laying_ = false;
    bool focusInside_ = false; // whether the focus was in the list before its latest move
};

} // namespace vellorquin::ui
