#pragma once

#include "app/library/vocabulary.h"

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// The store's vocabulary, one row per entry in stored order. It follows the store by itself, row by row:
// an edited entry changes its row, entries added or removed are inserted or removed where they stand
// (entries that changed places are removed and inserted anew), and a change that leaves the vocabulary alone
// touches nothing; it is never reset, so that a view keeps its scroll position and the field being typed in.
// The rows are the store's own vocabulary, shared, never copied, however long; following a change compares
// only the entries between the runs both share at their start and their end. What is typed in an entry's
// fields and not saved is the store's (AppStore::editVocabularyEntry), shown over the entry's row.
class VocabularyModel final : public QAbstractListModel {
public:
    explicit VocabularyModel(AppStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The phrase as the display text; the whole entry is read through entry().
    QVariant data(const QModelIndex& index, int role) const override;

    const VocabularyEntry& entry(int row) const;
    // The entry at `row` as its fields show it: with what was typed in them and not saved.
    VocabularyEntry shown(int row) const;
    // Reads the store's vocabulary again; the store's changes reach the model through here.
    void sync();

private:
    using Entries = std::shared_ptr<const Vocabulary>;

    // Follows the change from rows_ to next_ of the entries from taken_ (= left_) to `oldEnd`, which became
    // those of next_ from there to `newEnd`.
    void follow(std::size_t oldEnd, std::size_t newEnd);

    AppStore& store_;
    std::uint64_t revision_; // of the library the rows were read from
    Entries rows_;
    // While a change is followed, the rows are the first `taken_` entries of next_, then those of rows_ from
    // `left_` on.
    Entries next_;
    std::size_t taken_ = 0;
    std::size_t left_ = 0;
};

} // namespace vellorquin::ui
