#pragma once

#include "app/library/vocabulary_entry.h"

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// The store's vocabulary, one row per entry in stored order. It follows the store by itself, row by row:
// an edited entry changes its row, entries added or removed are inserted or removed where they stand
// (entries that changed places are removed and inserted anew), and a change that leaves the vocabulary alone
// touches nothing; it is never reset, so that a view keeps its scroll position and the field being typed in.
// Following a change compares the vocabulary with the rows once, in order. What is typed in an entry's
// fields stays here, unsaved, until that entry's own Save: no other action, and no quit, writes it.
class VocabularyModel final : public QAbstractListModel {
public:
    // The fields of an entry typed and not saved; none: as stored.
    struct Draft {
        std::optional<std::string> phrase;
        std::optional<std::string> replacement;
    };

    explicit VocabularyModel(AppStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The phrase as the display text; the whole entry is read through entry().
    QVariant data(const QModelIndex& index, int role) const override;

    const VocabularyEntry& entry(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    // The entry at `row` as its fields show it: with what was typed in them and not saved.
    VocabularyEntry shown(int row) const;
    // Keeps what was typed in a field of the entry with `id`.
    void type(const platform::Uuid& id, std::optional<std::string> phrase,
              std::optional<std::string> replacement);
    // The entry's own Save: what was typed in its fields goes into the store's library (the fields typed in,
    // nothing else of it), which is then saved. `row` is where the entry was last seen.
    void save(int row, const platform::Uuid& id);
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
    std::unordered_map<platform::Uuid, Draft> drafts_; // by the entry's id
};

} // namespace vellorquin::ui
