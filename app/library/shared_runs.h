#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vellorquin {

// A list of values kept in runs of a few hundred (chunks) that never change once made, shared by every copy
// of the list: a copy copies one pointer per run, so that a snapshot of a long list (the library the
// background writer encodes, the one kept as last saved) costs next to nothing and holds no second copy of
// the values. A change makes new runs for the runs it changes and leaves every other run shared: no copy ever
// sees a change made after it was taken, from any thread. What the transcript history and the vocabulary are
// kept in; they check the places they are given, this does not. The list itself is a value for one thread at
// a time; its runs may be read from any thread.
template <class Value> class SharedRuns {
public:
    using Run = std::vector<Value>;

    // Values per run as a list is made; a run that grows past twice this is split.
    static constexpr std::size_t kRunSize = 256;

    SharedRuns() = default;
    explicit SharedRuns(Run values) { splice(0, 0, std::move(values)); }
    // Takes values gathered in runs where they were made (of kRunSize each, say), without moving them again.
    explicit SharedRuns(std::vector<Run> runs) {
        for (Run& run : runs)
            if (!run.empty())
                runs_.push_back(std::make_shared<const Run>(std::move(run)));
        recount(0);
    }

    std::size_t size() const { return size_; }

    // The value at `index`, looking first in run `run` and the one after it; `run` becomes its run.
    const Value& at(std::size_t index, std::size_t& run) const {
        const auto holds = [&](std::size_t at) {
            return at < runs_.size() && index >= starts_[at] && index - starts_[at] < runs_[at]->size();
        };
        if (!holds(run)) {
            if (holds(run + 1))
                ++run; // the common step of a walk through the list
            else
                run = runOf(index);
        }
        return (*runs_[run])[index - starts_[run]];
    }
    const Value& operator[](std::size_t index) const {
        std::size_t run = 0;
        return at(index, run);
    }

    void clear() {
        runs_.clear();
        starts_.clear();
        size_ = 0;
    }

    void insert(std::size_t index, Value value) {
        if (runs_.empty()) {
            Run made;
            made.push_back(std::move(value));
            splice(0, 0, std::move(made));
            return;
        }
        const std::size_t run = runOf(index);
        const Run& old = *runs_[run];
        Run changed;
        changed.reserve(old.size() + 1);
        changed.assign(old.begin(), old.end());
        changed.insert(changed.begin() + offset(index - starts_[run]), std::move(value));
        splice(run, run + 1, std::move(changed));
    }

    // Removes the values from `from` to `to`.
    void erase(std::size_t from, std::size_t to) {
        if (from == to)
            return;
        const std::size_t firstRun = runOf(from), lastRun = runOf(to - 1);
        // What stays of the first and the last run; the runs between them go whole.
        const Run& head = *runs_[firstRun];
        const Run& tail = *runs_[lastRun];
        Run kept(head.begin(), head.begin() + offset(from - starts_[firstRun]));
        kept.insert(kept.end(), tail.begin() + offset(to - starts_[lastRun]), tail.end());
        splice(firstRun, lastRun + 1, std::move(kept));
    }

    void replace(std::size_t index, Value value) {
        const std::size_t run = runOf(index);
        auto changed = std::make_shared<Run>(*runs_[run]);
        (*changed)[index - starts_[run]] = std::move(value);
        runs_[run] = std::move(changed);
    }

    // Removes the values `remove` holds true of; returns how many. Runs without one stay shared.
    template <class Predicate> std::size_t removeIf(Predicate&& remove) {
        std::vector<SharedRun> kept;
        kept.reserve(runs_.size());
        std::size_t count = 0;
        for (const SharedRun& run : runs_) {
            const auto first = std::find_if(run->begin(), run->end(),
                                            [&remove](const Value& value) { return remove(value); });
            if (first == run->end()) {
                kept.push_back(run); // untouched: still shared
                continue;
            }
            Run left(run->begin(), first);
            for (auto value = first; value != run->end(); ++value) {
                if (remove(*value))
                    ++count;
                else
                    left.push_back(*value);
            }
            if (!left.empty())
                kept.push_back(std::make_shared<const Run>(std::move(left)));
        }
        if (count > 0) {
            runs_ = std::move(kept);
            recount(0);
        }
        return count;
    }

    // How many values at the start of `a` and `b` are alike by `same` (runs both hold from the same place
    // count whole, without a look at their values), and the same at their ends, looking no further than
    // `limit` values: what lies between is what changed from one to the other.
    template <class Same>
    static std::size_t samePrefix(const SharedRuns& a, const SharedRuns& b, Same&& same) {
        const std::size_t limit = std::min(a.size_, b.size_);
        std::size_t runA = 0, runB = 0, index = 0;
        while (index < limit) {
            const Value& x = a.at(index, runA);
            const Value& y = b.at(index, runB);
            const std::size_t length = a.runs_[runA]->size();
            if (a.starts_[runA] == index && b.starts_[runB] == index && a.runs_[runA] == b.runs_[runB] &&
                index + length <= limit) {
                index += length;
                continue;
            }
            if (!same(x, y))
                break;
            ++index;
        }
        return index;
    }
    template <class Same>
    static std::size_t sameSuffix(const SharedRuns& a, const SharedRuns& b, std::size_t limit, Same&& same) {
        limit = std::min({limit, a.size_, b.size_});
        std::size_t runA = a.runs_.empty() ? 0 : a.runs_.size() - 1,
                    runB = b.runs_.empty() ? 0 : b.runs_.size() - 1;
        std::size_t count = 0;
        while (count < limit) {
            const std::size_t atA = a.size_ - 1 - count, atB = b.size_ - 1 - count;
            const Value& x = a.at(atA, runA);
            const Value& y = b.at(atB, runB);
            const std::size_t length = a.runs_[runA]->size();
            if (atA == a.starts_[runA] + length - 1 && atB == b.starts_[runB] + b.runs_[runB]->size() - 1 &&
                a.runs_[runA] == b.runs_[runB] && count + length <= limit) {
                count += length;
                continue;
            }
            if (!same(x, y))
                break;
            ++count;
        }
        return count;
    }

    // Equal when the values are equal one by one by `equal`; runs both hold from the same place are equal
    // without a look at their values.
    template <class Equal> static bool equal(const SharedRuns& a, const SharedRuns& b, Equal&& equal) {
        if (a.size_ != b.size_)
            return false;
        std::size_t runA = 0, runB = 0;
        for (std::size_t index = 0; index < a.size_;) {
            const Value& x = a.at(index, runA);
            const Value& y = b.at(index, runB);
            if (a.starts_[runA] == index && b.starts_[runB] == index && a.runs_[runA] == b.runs_[runB]) {
                index += a.runs_[runA]->size();
                continue;
            }
            if (!equal(x, y))
                return false;
            ++index;
        }
        return true;
    }

private:
    using SharedRun = std::shared_ptr<const Run>;

    static std::ptrdiff_t offset(std::size_t at) { return static_cast<std::ptrdiff_t>(at); }

    // The run holding `index` (the last run for the end).
    std::size_t runOf(std::size_t index) const {
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
        return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin()) - 1;
    }

    // Replaces runs [first, last) with runs made of `values`.
    void splice(std::size_t first, std::size_t last, Run values) {
        std::vector<SharedRun> made;
        if (values.size() <= 2 * kRunSize) {
            if (!values.empty())
                made.push_back(std::make_shared<const Run>(std::move(values)));
        } else {
            // Runs of equal length near kRunSize.
            const std::size_t count = (values.size() + kRunSize - 1) / kRunSize;
            for (std::size_t piece = 0, from = 0; piece < count; ++piece) {
                const std::size_t to = values.size() * (piece + 1) / count;
                made.push_back(
                    std::make_shared<const Run>(std::make_move_iterator(values.begin() + offset(from)),
                                                std::make_move_iterator(values.begin() + offset(to))));
                from = to;
            }
        }
        runs_.erase(runs_.begin() + offset(first), runs_.begin() + offset(last));
        runs_.insert(runs_.begin() + offset(first), std::make_move_iterator(made.begin()),
                     std::make_move_iterator(made.end()));
        recount(first);
    }

    void recount(std::size_t from) {
        starts_.resize(runs_.size());
        for (std::size_t run = from; run < runs_.size(); ++run)
            starts_[run] = run == 0 ? 0 : starts_[run - 1] + runs_[run - 1]->size();
        size_ = runs_.empty() ? 0 : starts_.back() + runs_.back()->size();
        // Many runs left small by removals are made anew, so that finding a value stays quick.
        if (runs_.size() > 4 && runs_.size() > 2 * (size_ / kRunSize + 1)) {
            Run all;
            all.reserve(size_);
            for (const SharedRun& run : runs_)
                all.insert(all.end(), run->begin(), run->end());
            runs_.clear();
            splice(0, 0, std::move(all));
        }
    }

    std::vector<SharedRun> runs_;     // none empty
    std::vector<std::size_t> starts_; // the index of each run's first value
    std::size_t size_ = 0;
};

// A random-access iterator over a list kept in shared runs, for reading: `List` finds what it keeps at an
// index with `stored(index, run)` (see SharedRuns::at) and reads its entry from that with `List::read`.
template <class List, class T, class Stored> class SharedRunsIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    SharedRunsIterator() = default;

    reference operator*() const { return List::read(entry()); }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    // What the list keeps where this iterator is.
    const Stored& entry() const { return list_->stored(index_, run_); }
    std::size_t index() const { return index_; }

    SharedRunsIterator& operator++() {
        ++index_;
        return *this;
    }
    SharedRunsIterator operator++(int) {
        SharedRunsIterator before = *this;
        ++index_;
        return before;
    }
    SharedRunsIterator& operator--() {
        --index_;
        return *this;
    }
    SharedRunsIterator operator--(int) {
        SharedRunsIterator before = *this;
        --index_;
        return before;
    }
    SharedRunsIterator& operator+=(difference_type n) {
        index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
        return *this;
    }
    SharedRunsIterator& operator-=(difference_type n) { return *this += -n; }
    friend SharedRunsIterator operator+(SharedRunsIterator it, difference_type n) { return it += n; }
    friend SharedRunsIterator operator+(difference_type n, SharedRunsIterator it) { return it += n; }
    friend SharedRunsIterator operator-(SharedRunsIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const SharedRunsIterator& a, const SharedRunsIterator& b) {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const SharedRunsIterator& a, const SharedRunsIterator& b) {
        return a.index_ == b.index_;
    }
    friend auto operator<=>(const SharedRunsIterator& a, const SharedRunsIterator& b) {
        return a.index_ <=> b.index_;
    }

private:
    friend List;
    SharedRunsIterator(const List* list, std::size_t index) : list_(list), index_(index) {}
    const List* list_ = nullptr;
    std::size_t index_ = 0;
    mutable std::size_t run_ = 0; // where the entry was last found: the next one is in it or the next
};

} // namespace vellorquin
