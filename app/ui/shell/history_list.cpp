#include "app/ui/shell/history_list.h"

#include "app/core/app_store.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/history_row_delegate.h"
#include "app/ui/shell/page_room.h"
#include "app/ui/shell/store_observer.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

constexpr int kSpacing = 22; // between rows, as between the page's cards

} // namespace

HistoryList::HistoryList(AppStore& store, TranscriptCard::Copy copy, HistorySearch& rows, QWidget* parent)
    : QAbstractScrollArea(parent), store_(store), copy_(std::move(copy)), rows_(rows),
      delegate_(new HistoryRowDelegate(store, rows, this)), room_(new PageRoom(*this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(20);

    connect(&rows_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(&rows_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(
        &rows_, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& first, const QModelIndex& last) { rowsChanged(first.row(), last.row()); });
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { rowsReset(); });
    // A history read anew may hold any entry changed; a new search shows the same entries.
    connect(rows_.sourceModel(), &QAbstractItemModel::modelReset, this, [this] { delegate_->forgetAll(); });
    // A control of the header, or of a card, that the keys reach comes into sight, as in a scrolling page;
    // one clicked stays where it is under the pointer.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != viewport() && viewport()->isAncestorOf(now) &&
            QGuiApplication::mouseButtons() == Qt::NoButton)
            bringIntoSight(*now);
    });
    // The painted rows show whether the store is busy and which recording plays; other changes leave them.
    painted_ = {store_.busy(), store_.playingTranscriptID()};
    new StoreObserver(
        store_,
        [this] {
            std::pair<bool, std::optional<platform::Uuid>> now{store_.busy(), store_.playingTranscriptID()};
            if (now != painted_) {
                painted_ = std::move(now);
                delegate_->forgetAll();
                viewport()->update();
            }
        },
        this);
    layoutCards();
}

int HistoryList::rowHeight() const {
    return delegate_->rowHeight(viewport()->width());
}

void HistoryList::fillPage(QWidget& page, QWidget* header) {
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
    page.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setHeader(header);
}

void HistoryList::setHeader(QWidget* header) {
    header_ = header;
    header_->setParent(viewport());
    header_->installEventFilter(this); // its layout requests: it grew or shrank
    header_->show();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layoutCards();
    updateGeometry();
}

int HistoryList::rowsTop() const {
    return header_ ? headerHeight_ + kSpacing : 0;
}

int HistoryList::top(int row) const {
    const int height = rowHeight();
    int y = rowsTop() + row * (height + kSpacing);
    for (const Live& live : live_) {
        if (live.row >= row)
            break;
        y += live.height - height;
    }
    return y;
}

int HistoryList::contentHeight() const {
    const int count = rows_.rowCount();
    return count == 0 ? headerHeight_ : top(count) - kSpacing;
}

int HistoryList::contentRowAt(int y) const {
    const int count = rows_.rowCount();
    y -= rowsTop();
    if (y < 0 || count == 0)
        return -1;
    const int height = rowHeight();
    int row = 0;  // the first row after the cards passed
    int base = 0; // its top
    for (const Live& live : live_) {
        const int cardTop = base + (live.row - row) * (height + kSpacing);
        if (y < cardTop)
            break;
        if (y < cardTop + live.height + kSpacing)
            return live.row;
        row = live.row + 1;
        base = cardTop + live.height + kSpacing;
    }
    const int found = row + (y - base) / (height + kSpacing);
    return found < count ? found : -1;
}

int HistoryList::rowAt(int y) const {
    return contentRowAt(y + verticalScrollBar()->value());
}

QRect HistoryList::rowRect(int row) const {
    int height = rowHeight();
    for (const Live& live : live_)
        if (live.row == row)
            height = live.height;
    return {0, top(row) - verticalScrollBar()->value(), viewport()->width(), height};
}

void HistoryList::scrollToRow(int row) {
    scrollIntoSight(*verticalScrollBar(), rowRect(row), viewport()->height());
}

std::vector<TranscriptCard*> HistoryList::cards() const {
    std::vector<TranscriptCard*> result;
    for (const Live& live : live_)
        result.push_back(live.card);
    return result;
}

bool HistoryList::inUse(const TranscriptCard& card) const {
    const QWidget* focus = QApplication::focusWidget();
    return card.expanded() || card.editor() || card.deleteConfirmation() || card.replaceConfirmation() ||
           !card.questionField()->text().isEmpty() || card.menuButton()->menu()->isVisible() ||
           (focus && (focus == &card || card.isAncestorOf(focus)));
}

int HistoryList::focusedRow() const {
    const QWidget* focus = QApplication::focusWidget();
    for (const Live& live : live_)
        if (focus && (focus == live.card || live.card->isAncestorOf(focus)))
            return live.row;
    return -1;
}

void HistoryList::reach(int row, Qt::FocusReason reason) {
    current_ = row;
    scrollToRow(row);
    TranscriptCard* card = cardAt(row);
    if (!card)
        return;
    window()->setAttribute(Qt::WA_KeyboardFocusChange); // the keys moved it: shown as after Tab
    card->setFocus(reason);
    // The card that had the focus is of no more use: it goes, as cardAt lets go of such cards.
    for (std::size_t i = live_.size(); i-- > 0;)
        if (live_[i].card != card && !inUse(*live_[i].card))
            release(i);
    layoutCards();
}

void HistoryList::bringIntoSight(const QWidget& widget) {
    scrollIntoSight(*verticalScrollBar(), QRect(widget.mapTo(viewport(), QPoint(0, 0)), widget.size()),
                    viewport()->height());
}

TranscriptCard* HistoryList::cardAt(int row) {
    if (row < 0 || row >= rows_.rowCount())
        return nullptr;
    for (const Live& live : live_)
        if (live.row == row)
            return live.card;
    // A card not in use moves to the row; any other such card goes.
    TranscriptCard* card = nullptr;
    for (std::size_t i = live_.size(); i-- > 0;) {
        if (inUse(*live_[i].card))
            continue;
        if (!card) {
            card = live_[i].card;
            live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            release(i);
        }
    }
    if (card) {
        card->setEntry(rows_.entry(row));
    } else {
        card = new TranscriptCard(store_, copy_, rows_.entry(row), viewport());
        card->installEventFilter(this);
    }
    const auto at =
        std::find_if(live_.begin(), live_.end(), [row](const Live& live) { return live.row > row; });
    live_.insert(at, Live{row, rowHeight(), card});
    layoutCards();
    card->show();
    return card;
}

void HistoryList::release(std::size_t live) {
    TranscriptCard* card = live_[live].card;
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(live));
    card->removeEventFilter(this);
    card->hide();
    card->deleteLater();
}

void HistoryList::layoutCards() {
    const int width = viewport()->width();
    const int height = rowHeight();
    if (header_)
        headerHeight_ =
            header_->hasHeightForWidth() ? header_->heightForWidth(width) : header_->sizeHint().height();
    for (Live& live : live_) {
        const int natural = live.card->hasHeightForWidth() ? live.card->heightForWidth(width)
                                                           : live.card->sizeHint().height();
        live.height = std::max(height, natural);
    }
    const int scroll = verticalScrollBar()->value();
    if (header_)
        header_->setGeometry(0, -scroll, width, headerHeight_);
    for (const Live& live : live_)
        live.card->setGeometry(0, top(live.row) - scroll, width, live.height);
    const int content = contentHeight();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    if (content != shownHeight_) {
        shownHeight_ = content;
        updateGeometry();
    }
    viewport()->update();
}

void HistoryList::postLayout() {
    if (layoutPosted_)
        return;
    layoutPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            layoutPosted_ = false;
            layoutCards();
        },
        Qt::QueuedConnection);
}

void HistoryList::rowsInserted(int first, int last) {
    for (Live& live : live_)
        if (live.row >= first)
            live.row += last - first + 1;
    if (current_ >= first)
        current_ += last - first + 1;
    layoutCards();
}

void HistoryList::rowsRemoved(int first, int last) {
    for (std::size_t i = live_.size(); i-- > 0;)
        if (live_[i].row >= first && live_[i].row <= last)
            release(i);
    for (Live& live : live_)
        if (live.row > last)
            live.row -= last - first + 1;
    if (current_ > last)
        current_ -= last - first + 1;
    else if (current_ >= first)
        current_ = -1;
    layoutCards();
}

void HistoryList::rowsChanged(int first, int last) {
    for (int row = first; row <= last; ++row)
        delegate_->forget(rows_.entry(row).id);
    for (const Live& live : live_)
        if (live.row >= first && live.row <= last)
            live.card->setEntry(rows_.entry(live.row));
    viewport()->update();
}

void HistoryList::rowsReset() {
    // Cards stay with their entries where the new rows still show them.
    for (std::size_t i = live_.size(); i-- > 0;) {
        const int row = rows_.rowOf(live_[i].card->entry().id);
        if (row < 0)
            release(i);
        else
            live_[i].row = row;
    }
    std::sort(live_.begin(), live_.end(), [](const Live& a, const Live& b) { return a.row < b.row; });
    current_ = -1;
    // The new rows from their first; what the header shows of itself stays where it is (the search field
    // being typed in).
    verticalScrollBar()->setValue(std::min(verticalScrollBar()->value(), header_ ? headerHeight_ : 0));
    layoutCards();
}

void HistoryList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    // From the first row exposed; the header above the rows paints itself.
    const int rowsStart = rowsTop() - verticalScrollBar()->value();
    for (int row = rowAt(std::max(exposed.top(), rowsStart)); row >= 0 && row < rows_.rowCount(); ++row) {
        const QRect place = rowRect(row);
        if (place.top() > exposed.bottom())
            break;
        const bool covered =
            std::any_of(live_.begin(), live_.end(), [row](const Live& live) { return live.row == row; });
        if (covered || !place.intersects(exposed))
            continue;
        option.rect = place;
        delegate_->paint(&painter, option, rows_.index(row, 0));
    }
}

void HistoryList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        delegate_->restyle();
        postLayout(); // the rows' height may have changed as well
    }
    QAbstractScrollArea::changeEvent(event);
}

void HistoryList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutCards();
}

void HistoryList::scrollContentsBy(int, int dy) {
    viewport()->scroll(0, dy); // the cards move with their rows
}

bool HistoryList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        const int row = rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        if (row >= 0)
            cardAt(row);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool HistoryList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) // a card grew or shrank
        postLayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

void HistoryList::keyPressEvent(QKeyEvent* event) {
    const int count = rows_.rowCount();
    // From the row whose card has the focus (a card clicked, or a control of it), else the one reached last.
    const int focused = focusedRow();
    int row = focused >= 0 ? focused : current_;
    // Page Up and Page Down move the row reached by a list's height of rows (from the first row in sight when
    // none was reached yet), so that the arrow keys go on from the rows shown.
    const int page = std::max(1, viewport()->height() / (rowHeight() + kSpacing));
    const int from = row >= 0 ? row : std::max(0, rowAt(0));
    switch (event->key()) {
    case Qt::Key_Down:
        row = std::min(count - 1, row + 1);
        break;
    case Qt::Key_Up:
        row = std::max(0, row - 1);
        break;
    case Qt::Key_PageDown:
        row = std::min(count - 1, from + page);
        break;
    case Qt::Key_PageUp:
        row = std::max(0, from - page);
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = count - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (row < 0 || row >= count)
        return;
    const bool wasFirst = (focused >= 0 ? focused : current_) == 0;
    reach(row, Qt::OtherFocusReason);
    // Above the first row is the top of the page, the header: the keys that go up bring it into sight, as far
    // as the first row stays whole in sight, and all of it once they are pressed on the first row; nothing
    // else the keys reach here would show it.
    const bool up =
        event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp || event->key() == Qt::Key_Home;
    if (up && row == 0 && header_) {
        const int rowTop = top(0);
        const int rowBottom = rowTop + rowRect(0).height();
        verticalScrollBar()->setValue(
            wasFirst ? 0 : std::min(rowTop, std::max(0, rowBottom - viewport()->height())));
    }
}

void HistoryList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return;
    // The list has nothing to show of its focus itself: Tab goes on to the row reached last when it is in
    // sight, else to the first row in sight, or past the list when it has no rows.
    if (rows_.rowCount() == 0) {
        focusNextPrevChild(reason == Qt::TabFocusReason);
        return;
    }
    const QRect reached = current_ >= 0 ? rowRect(current_) : QRect();
    const bool inSight = current_ >= 0 && reached.bottom() >= 0 && reached.top() < viewport()->height();
    const int firstInSight = rowAt(std::max(0, rowsTop() - verticalScrollBar()->value()));
    reach(inSight ? current_ : std::max(0, firstInSight), reason);
}

QSize HistoryList::sizeHint() const {
    if (header_) // it takes the height its page gives it
        return {QAbstractScrollArea::sizeHint().width(), std::min(contentHeight(), 600) + 2 * frameWidth()};
    const int height = room_->height(contentHeight(), rows_.rowCount() > 0 ? rowHeight() : 0);
    return {QAbstractScrollArea::sizeHint().width(), height + 2 * frameWidth()};
}

QSize HistoryList::minimumSizeHint() const {
    if (header_)
        return {0, rowHeight() + 2 * frameWidth()};
    return {0, sizeHint().height()};
}

} // namespace vellorquin::ui
