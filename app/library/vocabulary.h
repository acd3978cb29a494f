#pragma once

#include "app/library/shared_runs.h"
#include "app/library/vocabulary_entry.h"
#include "platform/json.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

// The vocabulary: a list of entries read like a std::vector, kept in runs of a few hundred shared by every
// copy (SharedRuns). A copy of a long vocabulary (the library the background writer encodes, the one kept as
// last saved, the rows a page shows) copies one pointer per run, and a change copies only the runs it
// changes: adding, editing or removing one entry of 1,000,000 takes no longer than of 1,000. Entries are
// changed through the list, never through a reference to one. A value for one thread at a time; a copy may be
// read from any thread while the original is changed.
class Vocabulary {
public:
    using const_iterator = SharedRunsIterator<Vocabulary, VocabularyEntry, VocabularyEntry>;
    using iterator = const_iterator;
    using value_type = VocabularyEntry;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const VocabularyEntry&;
    using const_reference = const VocabularyEntry&;

    Vocabulary() = default;
    Vocabulary(std::initializer_list<VocabularyEntry> entries);
    // Implicit, so that a list can be assigned to a vocabulary; the entries are moved in.
    Vocabulary(std::vector<VocabularyEntry> entries);
    // The entries gathered in runs where they were read (see SharedRuns), kept as they are.
    static Vocabulary fromRuns(std::vector<std::vector<VocabularyEntry>> runs);

    // Reading.
    std::size_t size() const { return runs_.size(); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const VocabularyEntry& operator[](std::size_t index) const { return runs_[index]; }
    // Throws std::out_of_range past the end.
    const VocabularyEntry& at(std::size_t index) const;
    const VocabularyEntry& front() const { return (*this)[0]; }
    const VocabularyEntry& back() const { return (*this)[size() - 1]; }

    // Changes; each leaves the runs it does not change shared with the copies of the vocabulary. A place
    // outside the list throws std::out_of_range and changes nothing.
    void clear() { runs_.clear(); }
    void push_back(VocabularyEntry entry) { runs_.insert(size(), std::move(entry)); }
    const_iterator insert(const_iterator position, VocabularyEntry entry);
    const_iterator erase(const_iterator position) { return erase(position, position + 1); }
    const_iterator erase(const_iterator first, const_iterator last);
    void replace(std::size_t index, VocabularyEntry entry);
    // Replaces the entry at `index` with a changed copy of it: `change` gets the copy.
    template <class Change> void edit(std::size_t index, Change&& change) {
        VocabularyEntry copy = at(index);
        std::forward<Change>(change)(copy);
        replace(index, std::move(copy));
    }
    // Removes the entries `remove` holds true of; returns how many.
    template <class Predicate> std::size_t removeIf(Predicate&& remove) {
        return runs_.removeIf(std::forward<Predicate>(remove));
    }

    // A JSON array of the entries, as a list of vocabulary entries is written and read.
    static Vocabulary fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    // How many entries at the start of `a` and `b` are equal (runs both hold count whole, without a look at
    // their entries), and the same at their ends, looking no further than `limit` entries: what lies between
    // is what changed from one to the other.
    static std::size_t samePrefix(const Vocabulary& a, const Vocabulary& b);
    static std::size_t sameSuffix(const Vocabulary& a, const Vocabulary& b, std::size_t limit);

    // Equal when the entries are equal one by one; shared runs are equal without a look at their entries.
    friend bool operator==(const Vocabulary& a, const Vocabulary& b);

private:
    friend const_iterator;
    // For the iterator: the entry at `index`, looked for first in run `run`.
    const VocabularyEntry& stored(std::size_t index, std::size_t& run) const { return runs_.at(index, run); }
    static const VocabularyEntry& read(const VocabularyEntry& entry) { return entry; }

    SharedRuns<VocabularyEntry> runs_;
};

} // namespace vellorquin
