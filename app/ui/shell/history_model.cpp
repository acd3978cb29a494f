#include "app/ui/shell/history_model.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <QLocale>
#include <unordered_map>

namespace vellorquin::ui {
namespace {

// Text compared without regard to letter case under the user's locale; canonically equal spellings of one
// accented letter compare equal, a letter with and without its accent do not.
QString folded(const QString& text) {
    return QLocale().toLower(text.normalized(QString::NormalizationForm_C));
}

bool contains(const std::string& text, const QString& needle) {
    return folded(platform::qtText(text)).contains(needle);
}

bool matchesFolded(const Transcript& entry, const QString& needle) {
    return needle.isEmpty() || contains(entry.text, needle) || contains(entry.raw, needle) ||
           contains(entry.title, needle);
}

std::vector<Transcript> dictations(const std::vector<Transcript>& history) {
    std::vector<Transcript> result;
    for (const Transcript& entry : history)
        if (!entry.isMeeting)
            result.push_back(entry);
    return result;
}

// Whether the dictations of `history`, in order, are exactly `entries`; compares without copying.
bool sameDictations(const std::vector<Transcript>& history, const std::vector<Transcript>& entries) {
    std::size_t row = 0;
    for (const Transcript& entry : history) {
        if (entry.isMeeting)
            continue;
        if (row == entries.size() || !(entries[row] == entry))
            return false;
        ++row;
    }
    return row == entries.size();
}

} // namespace

bool historyEntryMatches(const Transcript& entry, const QString& search) {
    return matchesFolded(entry, folded(search));
}

HistoryModel::HistoryModel(AppStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store), entries_(dictations(store.library().history)) {
    new StoreObserver(
        store_, [this] { sync(); }, this);
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return platform::qtText(entry(index.row()).title);
}

void HistoryModel::reset(std::vector<Transcript> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void HistoryModel::sync() {
    const std::vector<Transcript>& history = store_.library().history;
    if (sameDictations(history, entries_)) // most changes of the store leave the history alone
        return;
    std::vector<Transcript> next = dictations(history);
    std::unordered_map<platform::Uuid, std::size_t> nextRow;
    for (std::size_t row = 0; row < next.size(); ++row)
        if (!nextRow.emplace(next[row].id, row).second)
            return reset(std::move(next)); // an id listed twice: rows cannot be told apart

    // Entries gone, removed in runs from the bottom up.
    const auto gone = [&](std::size_t row) { return !nextRow.contains(entries_[row].id); };
    for (std::size_t end = entries_.size(); end > 0;) {
        if (!gone(end - 1)) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && gone(first - 1))
            --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                       entries_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }

    // The entries kept must still be in their order; a reordered history is shown anew.
    std::size_t kept = 0;
    for (const Transcript& entry : next)
        if (kept < entries_.size() && entries_[kept].id == entry.id)
            ++kept;
    if (kept != entries_.size())
        return reset(std::move(next));

    // New entries inserted in runs where they stand; entries kept are changed in place when edited.
    for (std::size_t row = 0; row < next.size();) {
        if (row < entries_.size() && entries_[row].id == next[row].id) {
            if (!(entries_[row] == next[row])) {
                entries_[row] = std::move(next[row]);
                Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
            }
            ++row;
            continue;
        }
        const std::size_t end = row < entries_.size() ? nextRow.at(entries_[row].id) : next.size();
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(end - 1));
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(row),
                        std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(row)),
                        std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
        endInsertRows();
        row = end;
    }
}

HistorySearch::HistorySearch(HistoryModel& history, QObject* parent)
    : QSortFilterProxyModel(parent), history_(history) {
    setSourceModel(&history);
}

void HistorySearch::setSearch(const QString& search) {
    if (search == search_)
        return;
    search_ = search;
    needle_ = folded(search);
    invalidateFilter();
}

const Transcript& HistorySearch::entry(int row) const {
    return history_.entry(mapToSource(index(row, 0)).row());
}

bool HistorySearch::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return matchesFolded(history_.entry(sourceRow), needle_);
}

} // namespace vellorquin::ui
