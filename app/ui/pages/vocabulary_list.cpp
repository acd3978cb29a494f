#include "app/ui/pages/vocabulary_list.h"

#include "app/ui/pages/vocabulary_entry_card.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/shell/page_room.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QScrollBar>
#include <algorithm>
#include <optional>

namespace vellorquin::ui {
namespace {

constexpr int kSpacing = 16; // between rows, as between the page's cards

bool takesTab(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget.isEnabled() && widget.isVisible();
}

} // namespace

VocabularyList::VocabularyList(AppStore& store, VocabularyModel& rows, QWidget* parent)
    : QAbstractScrollArea(parent), store_(store), rows_(rows) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The cards' controls take the focus; a click between them gives it to the list, whose keys walk the
    // rows.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    spare_.push_back(take()); // the card that measures the rows

    connect(&rows_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(&rows_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(
        &rows_, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& first, const QModelIndex& last) { rowsChanged(first.row(), last.row()); });
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { rowsReset(); });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focusInside_ = now && isAncestorOf(now); });
    layoutCards();
}

int VocabularyList::rowHeight() const {
    // Every card holds the same controls on one line: any card measures them all.
    if (rowHeight_ < 0)
        rowHeight_ = (live_.empty() ? spare_.front() : live_.begin()->second)->sizeHint().height();
    return rowHeight_;
}

int VocabularyList::step() const {
    return rowHeight() + kSpacing;
}

int VocabularyList::contentHeight() const {
    const int count = rows_.rowCount();
    return count == 0 ? 0 : count * step() - kSpacing;
}

QRect VocabularyList::rowRect(int row) const {
    return {0, row * step() - verticalScrollBar()->value(), viewport()->width(), rowHeight()};
}

void VocabularyList::scrollToRow(int row) {
    scrollIntoSight(*verticalScrollBar(), rowRect(row), viewport()->height());
}

std::vector<VocabularyEntryCard*> VocabularyList::cards() const {
    std::vector<VocabularyEntryCard*> result;
    for (const auto& [row, card] : live_)
        result.push_back(card);
    return result;
}

VocabularyEntryCard* VocabularyList::cardAt(int row) {
    if (row < 0 || row >= rows_.rowCount())
        return nullptr;
    scrollToRow(row);
    layoutCards();
    const auto found = live_.find(row);
    return found == live_.end() ? nullptr : found->second;
}

VocabularyEntryCard* VocabularyList::take() {
    if (!spare_.empty()) {
        VocabularyEntryCard* card = spare_.back();
        spare_.pop_back();
        return card;
    }
    auto* card = new VocabularyEntryCard(store_, viewport());
    card->hide();
    for (QWidget* control : card->controls())
        control->installEventFilter(this);
    return card;
}

void VocabularyList::release(VocabularyEntryCard* card) {
    card->hide();
    spare_.push_back(card);
}

void VocabularyList::layoutCards() {
    if (laying_)
        return; // the scroll bar's range, set below, moved its value
    laying_ = true;
    const int count = rows_.rowCount();
    const int height = rowHeight();
    const int between = step();
    const int content = contentHeight();
    const int shown = viewport()->height();
    QScrollBar& bar = *verticalScrollBar();
    bar.setPageStep(shown);
    bar.setRange(0, std::max(0, content - shown));
    const int scroll = bar.value();
    // A row is in sight from its first pixel in the viewport to its last.
    firstInSight_ = scroll < height ? 0 : (scroll - height) / between + 1;
    lastInSight_ = shown > 0 ? std::min(count - 1, (scroll + shown - 1) / between) : -1;

    // The cards of rows out of sight go, but the one that holds the focus.
    const QWidget* focus = window()->focusWidget();
    for (auto live = live_.begin(); live != live_.end();) {
        const bool inSight = live->first >= firstInSight_ && live->first <= lastInSight_;
        if (inSight || (focus && live->second->isAncestorOf(focus))) {
            ++live;
            continue;
        }
        release(live->second);
        live = live_.erase(live);
    }
    for (int row = firstInSight_; row <= lastInSight_; ++row) {
        if (live_.contains(row))
            continue;
        VocabularyEntryCard* card = take();
        card->setEntry(row, rows_.shown(row));
        live_.emplace(row, card);
    }
    const int width = viewport()->width();
    for (const auto& [row, card] : live_) {
        card->setGeometry(0, row * between - scroll, width, height);
        if (card->isHidden())
            card->show();
    }
    if (const int hinted = count > 0 ? height : 0; hinted != hintedHeight_) {
        hintedHeight_ = hinted;
        updateGeometry();
    }
    laying_ = false;
}

void VocabularyList::rowsInserted(int first, int last) {
    const int added = last - first + 1;
    std::map<int, VocabularyEntryCard*> moved;
    for (const auto& [row, card] : live_) {
        const int now = row >= first ? row + added : row;
        if (now != row)
            card->setEntry(now, rows_.shown(now));
        moved.emplace(now, card);
    }
    live_ = std::move(moved);
    layoutCards();
}

void VocabularyList::rowsRemoved(int first, int last) {
    const int removed = last - first + 1;
    std::map<int, VocabularyEntryCard*> kept;
    std::vector<VocabularyEntryCard*> gone;
    for (const auto& [row, card] : live_) {
        if (row >= first && row <= last) {
            gone.push_back(card);
            continue;
        }
        const int now = row > last ? row - removed : row;
        if (now != row)
            card->setEntry(now, rows_.shown(now));
        kept.emplace(now, card);
    }
    live_ = std::move(kept);
    // Hiding a card with the focus would hand the focus to whichever card the window reaches first. After
    // Remove the focus moves on to the row that takes the removed one's place, as it would to the next card;
    // an entry removed from elsewhere while being typed in takes the focus with it, so that the rest of what
    // is typed edits no other entry.
    QWidget* focus = window()->focusWidget();
    const auto holder = std::find_if(gone.begin(), gone.end(), [focus](const QWidget* card) {
        return focus && card->isAncestorOf(focus);
    });
    if (holder != gone.end()) {
        if (focus == (*holder)->removeButton() && first < rows_.rowCount())
            focusRow(first, true, Qt::OtherFocusReason);
        else
            focus->clearFocus();
    }
    for (VocabularyEntryCard* card : gone)
        release(card);
    layoutCards();
}

void VocabularyList::rowsChanged(int first, int last) {
    for (auto live = live_.lower_bound(first); live != live_.end() && live->first <= last; ++live)
        live->second->setEntry(live->first, rows_.shown(live->first));
}

void VocabularyList::rowsReset() {
    for (const auto& [row, card] : live_)
        release(card);
    live_.clear();
    verticalScrollBar()->setValue(0);
    layoutCards();
}

void VocabularyList::focusRow(int row, bool first, Qt::FocusReason reason) {
    VocabularyEntryCard* card = cardAt(row);
    if (!card)
        return;
    const auto controls = card->controls();
    const auto reachable = [](QWidget* control) { return control->isEnabled(); };
    QWidget* target = first ? *std::find_if(controls.begin(), controls.end(), reachable)
                            : *std::find_if(controls.rbegin(), controls.rend(), reachable);
    target->setFocus(reason);
    layoutCards(); // the card the focus left goes if its row is out of sight
}

void VocabularyList::focusControl(int row, std::size_t place) {
    VocabularyEntryCard* card = cardAt(row);
    if (!card)
        return;
    const auto controls = card->controls();
    QWidget* target = controls[std::min(place, controls.size() - 1)];
    if (!target->isEnabled()) // Save, for an empty phrase
        target = *std::find_if(controls.begin(), controls.end(),
                               [](const QWidget* control) { return control->isEnabled(); });
    target->setFocus(Qt::OtherFocusReason);
    layoutCards();
}

bool VocabularyList::walk(const QKeyEvent& key) {
    const int count = rows_.rowCount();
    if (count == 0)
        return false;
    // Where the focus is: the row of its card and the control's place in it; none when the list itself has
    // it.
    QWidget* focus = window()->focusWidget();
    int row = -1;
    std::size_t place = 0;
    for (const auto& [shown, card] : live_) {
        const auto controls = card->controls();
        const auto at = std::find(controls.begin(), controls.end(), focus);
        if (at != controls.end()) {
            row = shown;
            place = static_cast<std::size_t>(at - controls.begin());
        }
    }
    const bool inText = qobject_cast<const QLineEdit*>(focus) != nullptr;
    const bool control = key.modifiers() & Qt::ControlModifier;
    // From the list itself the keys start at the first row in sight.
    const int from = row >= 0 ? row : std::clamp(firstInSight_, 0, count - 1);
    const int page = std::max(1, viewport()->height() / step());
    std::optional<int> to;
    switch (key.key()) {
    case Qt::Key_Up:
        to = row >= 0 ? from - 1 : from;
        break;
    case Qt::Key_Down:
        to = row >= 0 ? from + 1 : from;
        break;
    case Qt::Key_PageUp:
        to = from - page;
        break;
    case Qt::Key_PageDown:
        to = from + page;
        break;
    case Qt::Key_Home:
        if (control || !inText)
            to = 0;
        break;
    case Qt::Key_End:
        if (control || !inText)
            to = count - 1;
        break;
    default:
        break;
    }
    if (!to)
        return false;
    focusControl(std::clamp(*to, 0, count - 1), place);
    return true;
}

void VocabularyList::keyPressEvent(QKeyEvent* event) {
    if (!walk(*event))
        QAbstractScrollArea::keyPressEvent(event);
}

bool VocabularyList::focusNextPrevChild(bool next) {
    QWidget* focus = window()->focusWidget();
    const auto holder = std::find_if(live_.begin(), live_.end(), [focus](const auto& live) {
        return focus && live.second->isAncestorOf(focus);
    });
    if (holder == live_.end())
        return QAbstractScrollArea::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    // Within the card first: its controls in order, those that take the focus now.
    std::vector<QWidget*> reachable;
    for (QWidget* control : holder->second->controls())
        if (control->isEnabled())
            reachable.push_back(control);
    const auto at = std::find(reachable.begin(), reachable.end(), focus);
    if (at != reachable.end() && (next ? at + 1 != reachable.end() : at != reachable.begin())) {
        (next ? *(at + 1) : *(at - 1))->setFocus(reason);
        return true;
    }
    // Then the next row, or the previous one.
    const int row = holder->first + (next ? 1 : -1);
    if (row >= 0 && row < rows_.rowCount()) {
        focusRow(row, next, reason);
        return true;
    }
    // Past the last row or before the first: the control after the list or before it, as the window orders
    // its controls.
    QWidget* outside = this;
    do
        outside = next ? outside->nextInFocusChain() : outside->previousInFocusChain();
    while (outside != this && (isAncestorOf(outside) || !takesTab(*outside)));
    if (outside != this)
        outside->setFocus(reason);
    return true;
}

bool VocabularyList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && walk(*static_cast<QKeyEvent*>(event)))
        return true;
    // Tab from outside comes in at the first row in sight and Shift+Tab at the last, whichever card the
    // window's order of controls (the order in which the cards were made) reached.
    if (event->type() == QEvent::FocusIn && !focusInside_ && rows_.rowCount() > 0) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            focusInside_ = true;
            const bool forward = reason == Qt::TabFocusReason;
            focusRow(std::clamp(forward ? firstInSight_ : lastInSight_, 0, rows_.rowCount() - 1), forward,
                     reason);
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void VocabularyList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        // Measured again once the cards have taken the change too.
        QMetaObject::invokeMethod(
            this,
            [this] {
                rowHeight_ = -1;
                hintedHeight_ = -1;
                layoutCards();
            },
            Qt::QueuedConnection);
    QAbstractScrollArea::changeEvent(event);
}

void VocabularyList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutCards();
}

void VocabularyList::scrollContentsBy(int, int) {
    layoutCards();
}

// A row's height: the page's height for its width (which the page's area gives it, at least) leaves the
// rest to the list.
QSize VocabularyList::sizeHint() const {
    return {QAbstractScrollArea::sizeHint().width(), minimumSizeHint().height()};
}

QSize VocabularyList::minimumSizeHint() const {
    return {0, (rows_.rowCount() > 0 ? rowHeight() : 0) + 2 * frameWidth()};
}

} // namespace vellorquin::ui
