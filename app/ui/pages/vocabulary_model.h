#pragma once

#include "app/library/vocabulary.h"

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// The rows are the store's own vocabulary, shared, never copied, however long; following a change compares
// only the entries between the runs both share at their start and their end. What is typed in an entry's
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

    const VocabularyEntry& entry(int row) const;
    // The entry at `row` as its fields show it: with what was typed in them and not saved.
    VocabularyEntry shown(int row) const;
    // Keeps what was typed in a field of the entry with `id`.
    void type(const platform::Uuid& id, std::optional<std::string> phrase,
              std::optional<std::string> replacement);
    // The entry's own Save: what was typed in its fields goes into the store's library (the fields typed in,
    // nothing else of it), which is then saved. `row` is where the entry was last seen.
    void save(int row, const platform::Uuid& id);
    // Whether an entry of the store holds, typed in its fields, what differs from it and was not saved.
    bool hasUnsavedEdits() const;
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
    std::unordered_map<platform::Uuid, Draft> drafts_; // by the entry's id
};

} // namespace vellorquin::ui
