#pragma once

#include "app/library/transcript.h"
#include "platform/json.h"

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorquin {

// The transcript history: a list of entries that never change once made, shared by every copy of the list.
// Copying a history copies one pointer per entry and none of their text, so a snapshot of the library (the
// one the background writer encodes, the one kept as last saved) is cheap and holds no second copy of the
// transcripts. A change makes new entries for those it changes (copy on edit) and leaves every other entry
// shared: no copy ever sees a change made after it was taken, from any thread.
//
// Entries are read as `const Transcript&`; `shared()` gives an entry's pointer, whose identity is the
// entry's change signal: an entry whose pointer is the same as before has not changed. The list itself is a
// value like std::vector, for one thread at a time; the entries may be read from any thread.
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

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        // The shared entry this iterator is at.
        const Entry& entry() const { return *at_; }

        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        friend class TranscriptHistory;
        using Base = std::vector<Entry>::const_iterator;
        explicit const_iterator(Base at) : at_(at) {}
        Base at_{};
    };
    using iterator = const_iterator; // entries are changed through the history, never through an iterator
    using value_type = Transcript;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Transcript&;
    using const_reference = const Transcript&;

    TranscriptHistory() = default;
    TranscriptHistory(std::initializer_list<Transcript> entries);
    // Makes the entries of a list (a decoded one, moved in, gives up its text without a copy); implicit, so
    // that a list can be assigned to a history.
    TranscriptHistory(std::vector<Transcript> entries);

    // Reading.
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const Transcript& operator[](std::size_t index) const { return *entries_[index]; }
    const Transcript& at(std::size_t index) const { return *entries_.at(index); }
    const Transcript& front() const { return *entries_.front(); }
    const Transcript& back() const { return *entries_.back(); }
    // The shared entry at `index`, to keep it without a copy or to tell whether it changed.
    const Entry& shared(std::size_t index) const { return entries_[index]; }

    // Changes; each leaves the entries it does not change shared with the copies of the history.
    void reserve(std::size_t capacity) { entries_.reserve(capacity); }
    void clear() { entries_.clear(); }
    void push_back(Transcript entry);
    const_iterator insert(const_iterator position, Transcript entry);
    // Puts a shared entry (one taken from this or another history) back without copying it. Throws
    // std::invalid_argument for a null entry.
    const_iterator insert(const_iterator position, Entry entry);
    const_iterator erase(const_iterator position);
    const_iterator erase(const_iterator first, const_iterator last);
    // Replaces the entry at `index` with a new one.
    void replace(std::size_t index, Transcript entry);
    // Puts a shared entry at `index` without copying it. Throws std::invalid_argument for a null entry.
    void replace(std::size_t index, Entry entry);
    // Replaces the entry at `index` with a changed copy of it: `change` gets the copy.
    template <class Change> void edit(std::size_t index, Change&& change) {
        Transcript copy = *entries_.at(index);
        std::forward<Change>(change)(copy);
        entries_[index] = std::make_shared<const Transcript>(std::move(copy));
    }
    // Removes the entries `remove` holds true of; returns how many.
    template <class Predicate> std::size_t removeIf(Predicate&& remove) {
        return std::erase_if(entries_, [&remove](const Entry& entry) { return remove(*entry); });
    }
    template <class Predicate> friend std::size_t erase_if(TranscriptHistory& history, Predicate&& remove) {
        return history.removeIf(std::forward<Predicate>(remove));
    }

    // A JSON array of the entries, as a list of transcripts is written and read.
    static TranscriptHistory fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    // Equal when the entries are equal one by one; shared entries are equal without comparing their text.
    friend bool operator==(const TranscriptHistory& a, const TranscriptHistory& b);

private:
    std::vector<Entry> entries_;
};

} // namespace vellorquin
