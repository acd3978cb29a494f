#pragma once

#include "platform/uuid.h"

#include <algorithm>
#include <cstddef>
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
    ListChange(const std::vector<Entry>& before, const std::vector<Entry>& after) {
        // A hand-edited library may repeat an id: each occurrence before is paired with one after, in order.
        std::unordered_map<platform::Uuid, std::vector<std::size_t>> remaining;
        for (std::size_t index = after.size(); index-- > 0;)
            remaining[after[index].id].push_back(index);
        std::unordered_set<platform::Uuid> known;
        for (std::size_t index = 0; index < before.size(); ++index) {
            const Entry& entry = before[index];
            known.insert(entry.id);
            const auto found = remaining.find(entry.id);
            if (found == remaining.end() || found->second.empty()) {
                removed_.emplace_back(index, entry);
                continue;
            }
            const Entry& now = after[found->second.back()];
            found->second.pop_back();
            if (!(now == entry))
                edited_.emplace_back(entry, now);
        }
        for (const Entry& entry : after)
            if (!known.contains(entry.id))
                added_.push_back(entry.id);
        std::ranges::sort(added_);
    }

    // A change that only added and edited entries, told rather than found by comparing whole lists: the ids
    // of the entries it added (sorted where they were gathered, for a long list; only checked here), and each
    // entry it edited as it was and as it became.
    ListChange(std::vector<platform::Uuid> added, std::vector<std::pair<Entry, Entry>> edited)
        : added_(std::move(added)), edited_(std::move(edited)) {
        if (!std::ranges::is_sorted(added_))
            std::ranges::sort(added_);
    }

    void undo(std::vector<Entry>& entries) const {
        // Each edit goes back on the first entry that still holds what it made; looked up by id, so that
        // taking back a large change stays linear.
        std::unordered_map<platform::Uuid, std::vector<const std::pair<Entry, Entry>*>> pending;
        for (const auto& edit : edited_)
            pending[edit.second.id].push_back(&edit);
        for (Entry& entry : entries) {
            const auto found = pending.find(entry.id);
            if (found == pending.end())
                continue;
            auto& edits = found->second;
            const auto edit = std::find_if(edits.begin(), edits.end(), [&entry](const auto* candidate) {
                return candidate->second == entry;
            });
            if (edit == edits.end())
                continue;
            entry = (*edit)->first;
            edits.erase(edit);
        }
        std::erase_if(entries,
                      [this](const Entry& entry) { return std::ranges::binary_search(added_, entry.id); });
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
    // Sorted; one block, not a node per id, so that the record of a long import goes in one free.
    std::vector<platform::Uuid> added_;
    std::vector<std::pair<std::size_t, Entry>> removed_; // where each stood before the change
    std::vector<std::pair<Entry, Entry>> edited_;        // before, after
};

} // namespace vellorquin
