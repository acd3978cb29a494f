#include "app/ui/pages/vocabulary_model.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <QThreadPool>
#include <algorithm>
#include <unordered_map>
#include <utility>

namespace vellorquin::ui {
namespace {

// Below this many entries a vocabulary is freed where it is dropped.
constexpr std::size_t kFreedAside = 10'000;

} // namespace

VocabularyModel::VocabularyModel(AppStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store), revision_(store.libraryRevision()),
      rows_(store.sharedVocabulary()) {
    new StoreObserver(
        store_, [this] { sync(); }, this);
}

const VocabularyEntry& VocabularyModel::entry(int row) const {
    const auto at = static_cast<std::size_t>(row);
    if (next_ && at < taken_)
        return next_->at(at);
    return rows_->at(next_ ? at - taken_ + left_ : at);
}

VocabularyEntry VocabularyModel::shown(int row) const {
    return store_.editedVocabularyEntry(entry(row));
}

int VocabularyModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(next_ ? taken_ + rows_->size() - left_ : rows_->size());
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
    Entries now = store_.sharedVocabulary();
    if (now == rows_)
        return;
    const Vocabulary& before = *rows_;
    const Vocabulary& after = *now;

    // What changed lies between the entries both lists hold alike at their start and at their end (found
    // without a look at the runs they share): the rows from `first` to `oldEnd` became the entries from
    // `first` to `newEnd`.
    const std::size_t shorter = std::min(before.size(), after.size());
    const std::size_t first = Vocabulary::samePrefix(before, after);
    const std::size_t same = Vocabulary::sameSuffix(before, after, shorter - first); // alike at the end
    next_ = now;
    taken_ = left_ = first;
    if (first < before.size() || first < after.size())
        follow(before.size() - same, after.size() - same);
    // The same entries, whether the walk changed any row or not, now shared with the store's.
    next_.reset();
    Entries followed = std::exchange(rows_, std::move(now));
    // The rows followed may have been the last hold on a document the store has replaced since: freeing a
    // long one entry by entry would hold the window, so a worker thread does it.
    if (followed.use_count() == 1 && followed->size() >= kFreedAside)
        QThreadPool::globalInstance()->start(
            [followed = std::move(followed)]() mutable { followed.reset(); });
}

void VocabularyModel::follow(std::size_t oldEnd, std::size_t newEnd) {
    // One walk through both spans: an entry with the same id on both sides stays (edited or not), a run of
    // entries that only the vocabulary holds is added, a run that only the rows hold is removed. Entries
    // that changed places end the walk: what remains is removed and added anew. taken_ is the next row, and
    // the next entry of next_; left_ the next entry of rows_.
    const Vocabulary& before = *rows_;
    const Vocabulary& after = *next_;
    const auto toInt = [](std::size_t value) { return static_cast<int>(value); };
    // The rows edited since the last row added or removed, signalled in one go: from the first to the last.
    std::size_t editedFrom = 0, editedTo = 0;
    const auto signalEdited = [&] {
        if (editedFrom < editedTo)
            Q_EMIT dataChanged(index(toInt(editedFrom)), index(toInt(editedTo) - 1));
        editedFrom = editedTo = 0;
    };
    const auto remove = [&](std::size_t count) {
        signalEdited();
        beginRemoveRows({}, toInt(taken_), toInt(taken_ + count) - 1);
        left_ += count;
        endRemoveRows();
    };
    const auto add = [&](std::size_t count) {
        signalEdited();
        beginInsertRows({}, toInt(taken_), toInt(taken_ + count) - 1);
        taken_ += count;
        endInsertRows();
    };
    // The ids still ahead on each side, counted (a hand-edited library may repeat one); made only when the
    // two sides first hold different ids at the same place.
    std::unordered_map<platform::Uuid, int> rowsAhead, entriesAhead;
    bool counted = false;
    const auto ahead = [](const std::unordered_map<platform::Uuid, int>& ids, const platform::Uuid& id) {
        const auto found = ids.find(id);
        return found != ids.end() && found->second > 0;
    };
    while (left_ < oldEnd || taken_ < newEnd) {
        if (left_ < oldEnd && taken_ < newEnd && before[left_].id == after[taken_].id) {
            if (!(before[left_] == after[taken_])) {
                if (editedFrom == editedTo)
                    editedFrom = taken_;
                editedTo = taken_ + 1;
            }
            if (counted) {
                --rowsAhead[before[left_].id];
                --entriesAhead[after[taken_].id];
            }
            ++taken_;
            ++left_;
            continue;
        }
        if (left_ == oldEnd) {
            add(newEnd - taken_);
            continue;
        }
        if (taken_ == newEnd) {
            remove(oldEnd - left_);
            continue;
        }
        if (!counted) {
            for (std::size_t at = left_; at < oldEnd; ++at)
                ++rowsAhead[before[at].id];
            for (std::size_t at = taken_; at < newEnd; ++at)
                ++entriesAhead[after[at].id];
            counted = true;
        }
        std::size_t run = 0;
        while (taken_ + run < newEnd && !ahead(rowsAhead, after[taken_ + run].id))
            ++run;
        if (run > 0) {
            for (std::size_t at = taken_; at < taken_ + run; ++at)
                --entriesAhead[after[at].id];
            add(run);
            continue;
        }
        while (left_ + run < oldEnd && !ahead(entriesAhead, before[left_ + run].id))
            ++run;
        if (run > 0) {
            for (std::size_t at = left_; at < left_ + run; ++at)
                --rowsAhead[before[at].id];
            remove(run);
            continue;
        }
        remove(oldEnd - left_);
        add(newEnd - taken_);
    }
    signalEdited();
}

} // namespace vellorquin::ui
