#pragma once

#include "app/library/shared_runs.h"
#include "app/library/transcript.h"
#include "platform/json.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

// The transcript history: a list of entries that never change once made, shared by every copy of the list.
// The entries are kept in runs of a few hundred (SharedRuns), which never change once made either, so a copy
// of a history copies one pointer per run: a snapshot of the library (the one the background writer encodes,
// the one kept as last saved) costs next to nothing and holds no second copy of the transcripts, however long
// the history. A change makes a new run for the run it changes and new entries for the entries it changes
// (copy on edit), and leaves everything else shared: no copy ever sees a change made after it was taken, from
// any thread.
//
// Entries are read as `const Transcript&`; `shared()` gives an entry's pointer, whose identity is the entry's
// change signal: an entry whose pointer is the same as before has not changed. The list itself is a value
// like std::vector, for one thread at a time; the entries may be read from any thread.
class TranscriptHistory {
public:
    using Entry = std::shared_ptr<const Transcript>;

    using const_iterator = SharedRunsIterator<TranscriptHistory, Transcript, Entry>;
    using iterator = const_iterator; // entries are changed through the history, never through an iterator
    using value_type = Transcript;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Transcript&;
    using const_reference = const Transcript&;

    // Entries per run as a history is made; a run that grows past twice this is split.
    static constexpr std::size_t kChunkSize = SharedRuns<Entry>::kRunSize;

    TranscriptHistory() = default;
    TranscriptHistory(std::initializer_list<Transcript> entries);
    // Makes the entries of a list (a decoded one, moved in, gives up its text without a copy); implicit, so
    // that a list can be assigned to a history.
    TranscriptHistory(std::vector<Transcript> entries);
    // Takes entries made elsewhere (each made where it was decoded, say) without copying them. Throws
    // std::invalid_argument for a null entry.
    explicit TranscriptHistory(std::vector<Entry> entries);

    // Reading.
    std::size_t size() const { return runs_.size(); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const Transcript& operator[](std::size_t index) const { return *shared(index); }
    // Throws std::out_of_range past the end.
    const Transcript& at(std::size_t index) const;
    const Transcript& front() const { return (*this)[0]; }
    const Transcript& back() const { return (*this)[size() - 1]; }
    // The shared entry at `index`, to keep it without a copy or to tell whether it changed.
    const Entry& shared(std::size_t index) const { return runs_[index]; }

    // Changes; each leaves the entries and runs it does not change shared with the copies of the history.
    void clear();
    void push_back(Transcript entry);
    const_iterator insert(const_iterator position, Transcript entry);
    // Puts a shared entry (one taken from this or another history) back without copying it. Throws
    // std::invalid_argument for a null entry.
    const_iterator insert(const_iterator position, Entry entry);
    const_iterator erase(const_iterator position);
    const_iterator erase(const_iterator first, const_iterator last);
    // Replaces the entry at `index` with a new one. Throws std::out_of_range past the end.
    void replace(std::size_t index, Transcript entry);
    // Puts a shared entry at `index` without copying it. Throws std::invalid_argument for a null entry and
    // std::out_of_range past the end.
    void replace(std::size_t index, Entry entry);
    // Replaces the entry at `index` with a changed copy of it: `change` gets the copy. Throws
    // std::out_of_range past the end.
    template <class Change> void edit(std::size_t index, Change&& change) {
        Transcript copy = at(index);
        std::forward<Change>(change)(copy);
        replace(index, std::move(copy));
    }
    // Removes the entries `remove` holds true of; returns how many.
    template <class Predicate> std::size_t removeIf(Predicate&& remove) {
        return runs_.removeIf([&remove](const Entry& entry) { return remove(*entry); });
    }
    template <class Predicate> friend std::size_t erase_if(TranscriptHistory& history, Predicate&& remove) {
        return history.removeIf(std::forward<Predicate>(remove));
    }

    // A JSON array of the entries, as a list of transcripts is written and read.
    static TranscriptHistory fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    // How many entries at the start of `a` and `b` are the same shared entries (runs both hold count whole,
    // without a look at their entries), and the same at their ends, looking no further than `limit` entries:
    // what lies between is what changed from one to the other.
    static std::size_t sharedPrefix(const TranscriptHistory& a, const TranscriptHistory& b);
    static std::size_t sharedSuffix(const TranscriptHistory& a, const TranscriptHistory& b,
                                    std::size_t limit);

    // Equal when the entries are equal one by one; shared runs and entries are equal without comparing text.
    friend bool operator==(const TranscriptHistory& a, const TranscriptHistory& b);

private:
    friend const_iterator;
    // For the iterator: what the history keeps at `index`, looked for first in run `run`; and its transcript.
    const Entry& stored(std::size_t index, std::size_t& run) const { return runs_.at(index, run); }
    static const Transcript& read(const Entry& entry) { return *entry; }

    SharedRuns<Entry> runs_;
};

} // namespace vellorquin
