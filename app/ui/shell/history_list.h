#pragma once

#include "app/ui/shell/transcript_card.h"

#include <QAbstractScrollArea>
#include <optional>
#include <utility>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class HistoryRowDelegate;
class HistorySearch;
class PageRoom;

// The history as a list of rows that only paints what is in sight: each row is drawn by the row delegate as
// the collapsed card of its entry, and a real card widget lies over a row only while it is hovered (or
// reached with the arrow keys) or still in use: expanded, with a question typed, focus or a dialog of its
// own. A card keeps its entry as rows come and go around it; a store change that leaves its entry alone
// leaves it alone. Rows are of one height, so that placing, painting and scrolling cost the same for ten
// entries or a hundred thousand. The arrow keys, Page Up and Page Down, Home and End move the row reached
// (Ctrl+Home and Ctrl+End too), and the card of the row reached takes the keyboard focus, shown with a ring
// and told to assistive technologies by the entry's title; Tab comes into the list at that row, or at the
// first row in sight. It is as tall as its rows up to the height of the page's scroll area, and scrolls
// beyond that; or, given a header (what its page shows above the history), it holds the header above its rows
// and scrolls both, filling its page, so that its scroll bar is the page's only one.
class HistoryList final : public QAbstractScrollArea {
public:
    HistoryList(AppStore& store, TranscriptCard::Copy copy, HistorySearch& rows, QWidget* parent = nullptr);

    HistorySearch& rows() const { return rows_; }
    // Shows `header` above the rows, scrolled with them; the list takes the height its page gives it.
    void setHeader(QWidget* header);
    // Makes the list the whole of `page`, with `header` (what the page shows above its rows): the page
    // scrolls under the list's one scroll bar and fills the height the window gives it.
    void fillPage(QWidget& page, QWidget* header);
    QWidget* header() const { return header_; }
    // The card over `row`, as hovering the row brings it: made, or moved there from a row no longer in use.
    // nullptr for a row that does not exist.
    TranscriptCard* cardAt(int row);
    // The cards that exist now, top to bottom.
    std::vector<TranscriptCard*> cards() const;
    // The row at a height of the viewport; -1 where there is none.
    int rowAt(int y) const;
    // The place of a row in the viewport.
    QRect rowRect(int row) const;
    void scrollToRow(int row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct Live {
        int row;
        int height;
        TranscriptCard* card;
    };
    int rowHeight() const;
    int rowsTop() const;    // the first row's top in the content: below the header
    int top(int row) const; // in the content
    int contentHeight() const;
    int contentRowAt(int y) const;
    bool inUse(const TranscriptCard& card) const;
    // The row whose card holds the keyboard focus; -1 when none does.
    int focusedRow() const;
    // The card of `row` comes into sight and takes the keyboard focus.
    void reach(int row, Qt::FocusReason reason);
    // Scrolls the least that brings `widget`, a child of the viewport's, into sight.
    void bringIntoSight(const QWidget& widget);
    void layoutCards();
    void postLayout();
    void release(std::size_t live);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void rowsReset();

    AppStore& store_;
    TranscriptCard::Copy copy_;
    HistorySearch& rows_;
    HistoryRowDelegate* delegate_;
    PageRoom* room_;
    QWidget* header_ = nullptr;
    int headerHeight_ = 0;
    std::vector<Live> live_; // by row
    int current_ = -1;       // the row reached with the keys
    bool layoutPosted_ = false;
    int shownHeight_ = -1;                                   // the content height the size hint last gave
    std::pair<bool, std::optional<platform::Uuid>> painted_; // the store's state the rows were painted in
};

} // namespace vellorquin::ui
