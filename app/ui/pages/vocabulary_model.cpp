#include "app/ui/pages/vocabulary_model.h"

#include "app/core/app_store.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <algorithm>
#include <unordered_map>

namespace vellorquin::ui {

VocabularyModel::VocabularyModel(AppStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store), revision_(store.libraryRevision()),
      rows_(store.library().vocabulary.begin(), store.library().vocabulary.end()) {
    new StoreObserver(
        store_, [this] { sync(); }, this);
}

VocabularyEntry VocabularyModel::shown(int row) const {
    VocabularyEntry entry = this->entry(row);
    if (const auto draft = drafts_.find(entry.id); draft != drafts_.end()) {
        if (draft->second.phrase)
            entry.phrase = *draft->second.phrase;
        if (draft->second.replacement)
            entry.replacement = *draft->second.replacement;
    }
    return entry;
}

void VocabularyModel::type(const platform::Uuid& id, std::optional<std::string> phrase,
                           std::optional<std::string> replacement) {
    Draft& draft = drafts_[id];
    if (phrase)
        draft.phrase = std::move(phrase);
    if (replacement)
        draft.replacement = std::move(replacement);
}

void VocabularyModel::save(int row, const platform::Uuid& id) {
    if (const auto draft = drafts_.find(id); draft != drafts_.end()) {
        const Draft typed = std::move(draft->second);
        drafts_.erase(draft);
        store_.updateLibrary([&](LibraryState& library) {
            std::vector<VocabularyEntry>& entries = library.vocabulary;
            const auto at = static_cast<std::size_t>(row);
            VocabularyEntry* entry = row >= 0 && at < entries.size() && entries[at].id == id
                                         ? &entries[at]
                                         : elementWithId(entries, id);
            if (!entry)
                return; // removed meanwhile from elsewhere
            if (typed.phrase)
                entry->phrase = *typed.phrase;
            if (typed.replacement)
                entry->replacement = *typed.replacement;
        });
    }
    store_.saveLibrary();
}

int VocabularyModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VocabularyModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return platform::qtText(entry(index.row()).phrase);
}

void VocabularyModel::sync() {
    // Most changes of the store leave the library alone.
    if (store_.libraryRevision() == revision_)
        return;
    revision_ = store_.libraryRevision();
    const std::vector<VocabularyEntry>& now = store_.library().vocabulary;

    // What changed lies between the entries both lists hold alike at their start and at their end: the rows
    // from `first` to `oldEnd` became the entries from `first` to `newEnd`.
    const std::size_t shorter = std::min(rows_.size(), now.size());
    std::size_t first = 0;
    while (first < shorter && rows_[first] == now[first])
        ++first;
    if (first == rows_.size() && first == now.size())
        return;
    std::size_t same = 0; // alike at the end
    while (same < shorter - first && rows_[rows_.size() - 1 - same] == now[now.size() - 1 - same])
        ++same;
    follow(first, rows_.size() - same, now, now.size() - same);
}

void VocabularyModel::follow(std::size_t first, std::size_t oldEnd, const std::vector<VocabularyEntry>& now,
                             std::size_t newEnd) {
    // One walk through both spans: an entry with the same id on both sides stays (edited or not), a run of
    // entries that only the vocabulary holds is added, a run that only the rows hold is removed. Entries
    // that changed places end the walk: what remains is removed and added anew.
    const auto toInt = [](std::size_t value) { return static_cast<int>(value); };
    std::size_t row = first;   // the next row of rows_, as they change
    std::size_t next = first;  // the next entry of `now`
    std::size_t kept = oldEnd; // where the rows not yet walked end
    // The rows edited since the last row added or removed, signalled in one go: from the first to the last.
    std::size_t editedFrom = 0, editedTo = 0;
    const auto signalEdited = [&] {
        if (editedFrom < editedTo)
            Q_EMIT dataChanged(index(toInt(editedFrom)), index(toInt(editedTo) - 1));
        editedFrom = editedTo = 0;
    };
    const auto remove = [&](std::size_t count) {
        signalEdited();
        beginRemoveRows({}, toInt(row), toInt(row + count) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row),
                    rows_.begin() + static_cast<std::ptrdiff_t>(row + count));
        endRemoveRows();
        kept -= count;
    };
    const auto add = [&](std::size_t count) {
        signalEdited();
        beginInsertRows({}, toInt(row), toInt(row + count) - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row),
                     now.begin() + static_cast<std::ptrdiff_t>(next),
                     now.begin() + static_cast<std::ptrdiff_t>(next + count));
        endInsertRows();
        row += count;
        kept += count;
        next += count;
    };
    // The ids still ahead on each side, counted (a hand-edited library may repeat one); made only when the
    // two sides first hold different ids at the same place.
    std::unordered_map<platform::Uuid, int> rowsAhead, entriesAhead;
    bool counted = false;
    const auto ahead = [](const std::unordered_map<platform::Uuid, int>& ids, const platform::Uuid& id) {
        const auto found = ids.find(id);
        return found != ids.end() && found->second > 0;
    };
    while (row < kept || next < newEnd) {
        if (row < kept && next < newEnd && rows_[row].id == now[next].id) {
            if (!(rows_[row] == now[next])) {
                rows_[row] = now[next];
                if (editedFrom == editedTo)
                    editedFrom = row;
                editedTo = row + 1;
            }
            if (counted) {
                --rowsAhead[rows_[row].id];
                --entriesAhead[now[next].id];
            }
            ++row;
            ++next;
            continue;
        }
        if (row == kept) {
            add(newEnd - next);
            continue;
        }
        if (next == newEnd) {
            remove(kept - row);
            continue;
        }
        if (!counted) {
            for (std::size_t at = row; at < kept; ++at)
                ++rowsAhead[rows_[at].id];
            for (std::size_t at = next; at < newEnd; ++at)
                ++entriesAhead[now[at].id];
            counted = true;
        }
        std::size_t run = 0;
        while (next + run < newEnd && !ahead(rowsAhead, now[next + run].id))
            ++run;
        if (run > 0) {
            for (std::size_t at = next; at < next + run; ++at)
                --entriesAhead[now[at].id];
            add(run);
            continue;
        }
        while (row + run < kept && !ahead(entriesAhead, rows_[row + run].id))
            ++run;
        if (run > 0) {
            for (std::size_t at = row; at < row + run; ++at)
                --rowsAhead[rows_[at].id];
            remove(run);
            continue;
        }
        remove(kept - row);
        add(newEnd - next);
    }
    signalEdited();
}

} // namespace vellorquin::ui
