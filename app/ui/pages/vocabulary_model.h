#pragma once

#include "app/library/vocabulary_entry.h"

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// The store's vocabulary, one row per entry in stored order. It follows the store by itself, row by row:
// an edited entry changes its row, entries added or removed are inserted or removed where they stand
// (entries that changed places are removed and inserted anew), and a change that leaves the vocabulary alone
// touches nothing; it is never reset, so that a view keeps its scroll position and the field being typed in.
// Following a change compares the vocabulary with the rows once, in order.
class VocabularyModel final : public QAbstractListModel {
public:
    explicit VocabularyModel(AppStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The phrase as the display text; the whole entry is read through entry().
    QVariant data(const QModelIndex& index, int role) const override;

    const VocabularyEntry& entry(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    // Reads the store's vocabulary again; the store's changes reach the model through here.
    void sync();

private:
    // Follows a change of the rows from `first` to `oldEnd`, which became the entries of `now` from `first`
    // to `newEnd`.
    void follow(std::size_t first, std::size_t oldEnd, const std::vector<VocabularyEntry>& now,
                std::size_t newEnd);

    AppStore& store_;
    std::uint64_t revision_; // of the library the rows were read from
    // In pieces, so that an entry added at the end never moves the others into a larger block at once.
    std::deque<VocabularyEntry> rows_;
};

} // namespace vellorquin::ui
