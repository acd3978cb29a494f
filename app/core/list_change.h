#pragma once

#include "platform/uuid.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorquin {

// What one change did to a list of entries with ids (vocabulary, snippets, connections), so that a save that
// fails can take back that change alone: the entries it added go, the entries it removed come back where they
// stood, and the entries it edited get their earlier value back unless edited again since. Other edits made
// meanwhile, to the same list too, stay.
template <class Entry> class ListChange {
public:
    // `List` is a std::vector of the entries or a list read like one (the vocabulary).
    template <class List> ListChange(const List& before, const List& after) {
        // Only the entries between those the two lists hold alike at their start and their end can have
        // changed: a list kept in shared runs finds those ends without a look at the runs both share.
        const std::size_t prefix = alikeAtStart(before, after);
        const std::size_t suffix = alikeAtEnd(before, after, std::min(before.size(), after.size()) - prefix);
        const auto at = [](const List& list, std::size_t index) {
            return list.begin() + static_cast<std::ptrdiff_t>(index);
        };
        const auto beforeEnd = at(before, before.size() - suffix),
                   afterEnd = at(after, after.size() - suffix);
        // A hand-edited library may repeat an id: each occurrence before is paired with one after, in order.
        std::unordered_map<platform::Uuid, std::vector<std::size_t>> remaining;
        for (auto entry = std::make_reverse_iterator(afterEnd); entry.base() != at(after, prefix); ++entry)
            remaining[entry->id].push_back(static_cast<std::size_t>(entry.base() - after.begin()) - 1);
        std::unordered_set<platform::Uuid> known;
        for (auto entry = at(before, prefix); entry != beforeEnd; ++entry) {
            known.insert(entry->id);
            const auto found = remaining.find(entry->id);
            if (found == remaining.end() || found->second.empty()) {
                removed_.emplace_back(static_cast<std::size_t>(entry - before.begin()), *entry);
                continue;
            }
            const Entry& now = after[found->second.back()];
            found->second.pop_back();
            if (!(now == *entry))
                edited_.emplace_back(*entry, now);
        }
        for (auto entry = at(after, prefix); entry != afterEnd; ++entry)
            if (!known.contains(entry->id))
                added_.push_back(entry->id);
        std::ranges::sort(added_);
        // An id that an entry outside the change holds too (a hand-edited library may repeat one) is not the
        // change's to take back: taking it back would remove that entry as well. Looked up among the ids
        // added, usually few, rather than in a set of the whole list's.
        if (!added_.empty()) {
            std::vector<platform::Uuid> held;
            const auto hold = [&](auto from, auto to) {
                for (auto entry = from; entry != to; ++entry)
                    if (std::ranges::binary_search(added_, entry->id))
                        held.push_back(entry->id);
            };
            hold(before.begin(), at(before, prefix));
            hold(beforeEnd, before.end());
            std::ranges::sort(held);
            std::erase_if(added_,
                          [&held](const platform::Uuid& id) { return std::ranges::binary_search(held, id); });
        }
    }

    // A change that only added and edited entries, told rather than found by comparing whole lists: the ids
    // of the entries it added (sorted where they were gathered, for a long list; only checked here), and each
    // entry it edited as it was and as it became.
    ListChange(std::vector<platform::Uuid> added, std::vector<std::pair<Entry, Entry>> edited)
        : added_(std::move(added)), edited_(std::move(edited)) {
        if (!std::ranges::is_sorted(added_))
            std::ranges::sort(added_);
    }

    template <class List> void undo(List& entries) const {
        // Each edit goes back on the first entry that still holds what it made; looked up by id, so that
        // taking back a large change stays linear.
        std::unordered_map<platform::Uuid, std::vector<const std::pair<Entry, Entry>*>> pending;
        for (const auto& edit : edited_)
            pending[edit.second.id].push_back(&edit);
        for (auto at = entries.begin(); !pending.empty() && at != entries.end(); ++at) {
            const Entry& entry = *at;
            const auto found = pending.find(entry.id);
            if (found == pending.end())
                continue;
            auto& edits = found->second;
            const auto edit = std::find_if(edits.begin(), edits.end(), [&entry](const auto* candidate) {
                return candidate->second == entry;
            });
            if (edit == edits.end())
                continue;
            // A list read like a std::vector changes its entries through itself.
            const auto index = static_cast<std::size_t>(at - entries.begin());
            if constexpr (requires { entries.replace(index, (*edit)->first); })
                entries.replace(index, (*edit)->first);
            else
                entries[index] = (*edit)->first;
            edits.erase(edit);
        }
        if (!added_.empty()) {
            const auto wasAdded = [this](const Entry& entry) {
                return std::ranges::binary_search(added_, entry.id);
            };
            if constexpr (requires { entries.removeIf(wasAdded); })
                entries.removeIf(wasAdded);
            else
                std::erase_if(entries, wasAdded);
        }
        // Decided before any goes back, so that repeated entries all return; in their old order, each at its
        // old place as far as the list reaches.
        std::vector<const std::pair<std::size_t, Entry>*> missing;
        for (const auto& removed : removed_)
            if (std::find(entries.begin(), entries.end(), removed.second) == entries.end())
                missing.push_back(&removed);
        for (const auto* removed : missing)
            entries.insert(entries.begin() +
                               static_cast<std::ptrdiff_t>(std::min(removed->first, entries.size())),
                           removed->second);
    }

private:
    // How many entries at the start of `before` and `after` are alike; then at their end, no further than
    // `limit`.
    template <class List> static std::size_t alikeAtStart(const List& before, const List& after) {
        if constexpr (requires { List::samePrefix(before, after); })
            return List::samePrefix(before, after);
        else
            return static_cast<std::size_t>(std::ranges::mismatch(before, after).in1 - before.begin());
    }
    template <class List>
    static std::size_t alikeAtEnd(const List& before, const List& after, std::size_t limit) {
        if constexpr (requires { List::sameSuffix(before, after, limit); }) {
            return List::sameSuffix(before, after, limit);
        } else {
            std::size_t count = 0;
            while (count < limit && before[before.size() - 1 - count] == after[after.size() - 1 - count])
                ++count;
            return count;
        }
    }

    // Sorted; one block, not a node per id, so that the record of a long import goes in one free.
    std::vector<platform::Uuid> added_;
    std::vector<std::pair<std::size_t, Entry>> removed_; // where each stood before the change
    std::vector<std::pair<Entry, Entry>> edited_;        // before, after
};

template <class List> ListChange(const List&, const List&) -> ListChange<typename List::value_type>;

} // namespace vellorquin
