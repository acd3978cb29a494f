#pragma once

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
// The entries are kept in runs of a few hundred (chunks), which never change once made either, so a copy of a
// history copies one pointer per run: a snapshot of the library (the one the background writer encodes, the
// one kept as last saved) costs next to nothing and holds no second copy of the transcripts, however long the
// history. A change makes a new run for the run it changes and new entries for the entries it changes (copy
// on edit), and leaves everything else shared: no copy ever sees a change made after it was taken, from any
// thread.
//
// Entries are read as `const Transcript&`; `shared()` gives an entry's pointer, whose identity is the entry's
// change signal: an entry whose pointer is the same as before has not changed. The list itself is a value
// like std::vector, for one thread at a time; the entries may be read from any thread.
class TranscriptHistory {
public:
    using Entry = std::shared_ptr<const Transcript>;

    class const_iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Transcript;
        using difference_type = std::ptrdiff_t;
        using pointer = const Transcript*;
        using reference = const Transcript&;

        const_iterator() = default;

        reference operator*() const { return *entry(); }
        pointer operator->() const { return entry().get(); }
        reference operator[](difference_type n) const { return *(*this + n); }
        // The shared entry this iterator is at.
        const Entry& entry() const { return history_->entryAt(index_, chunk_); }
        std::size_t index() const { return index_; }

        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --index_;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        friend class TranscriptHistory;
        const_iterator(const TranscriptHistory* history, std::size_t index)
            : history_(history), index_(index) {}
        const TranscriptHistory* history_ = nullptr;
        std::size_t index_ = 0;
        mutable std::size_t chunk_ = 0; // where the entry was last found: the next one is in it or the next
    };
    using iterator = const_iterator; // entries are changed through the history, never through an iterator
    using value_type = Transcript;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Transcript&;
    using const_reference = const Transcript&;

    // Entries per run as a history is made; a run that grows past twice this is split.
    static constexpr std::size_t kChunkSize = 256;

    TranscriptHistory() = default;
    TranscriptHistory(std::initializer_list<Transcript> entries);
    // Makes the entries of a list (a decoded one, moved in, gives up its text without a copy); implicit, so
    // that a list can be assigned to a history.
    TranscriptHistory(std::vector<Transcript> entries);
    // Takes entries made elsewhere (each made where it was decoded, say) without copying them. Throws
    // std::invalid_argument for a null entry.
    explicit TranscriptHistory(std::vector<Entry> entries);

    // Reading.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const Transcript& operator[](std::size_t index) const { return *shared(index); }
    // Throws std::out_of_range past the end.
    const Transcript& at(std::size_t index) const;
    const Transcript& front() const { return (*this)[0]; }
    const Transcript& back() const { return (*this)[size_ - 1]; }
    // The shared entry at `index`, to keep it without a copy or to tell whether it changed.
    const Entry& shared(std::size_t index) const {
        std::size_t chunk = 0;
        return entryAt(index, chunk);
    }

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
        std::vector<bool> removed(size_);
        std::size_t count = 0;
        for (auto entry = begin(); entry != end(); ++entry)
            if (remove(*entry)) {
                removed[entry.index()] = true;
                ++count;
            }
        if (count > 0)
            removeMarked(removed);
        return count;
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
    using Chunk = std::vector<Entry>;
    using SharedChunk = std::shared_ptr<const Chunk>;

    // The entry at `index`, looking first in run `chunk` and the one after it; `chunk` becomes its run.
    const Entry& entryAt(std::size_t index, std::size_t& chunk) const;
    // The run holding `index` (the last run for the end).
    std::size_t chunkOf(std::size_t index) const;
    // Replaces runs [first, last) with runs made of `entries`.
    void splice(std::size_t first, std::size_t last, Chunk entries);
    void removeMarked(const std::vector<bool>& removed);
    // Makes the runs again from `entries`, of kChunkSize each.
    void rebuild(Chunk entries);
    void recount(std::size_t from);

    std::vector<SharedChunk> chunks_; // none empty
    std::vector<std::size_t> starts_; // the index of each run's first entry
    std::size_t size_ = 0;
};

} // namespace vellorquin
