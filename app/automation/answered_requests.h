#pragma once

#include "app/automation/automation_command.h"
#include "platform/uuid.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellorquin {

// The automation requests whose actions ran, or may have: each id with the time its pass took it up and,
// once the action gave one, its reply. Kept on disk as lines of JSON, one per change (the claim before the
// action, then the reply), which a later run reads back. Bounded by entries: past kMaximumEntries the oldest
// go.
class AnsweredRequests {
public:
    // Above what passes of 20 every 0.35 s answer in the two minutes an id is remembered, so that the bound
    // never drops an id whose request could still come again.
    static constexpr std::size_t kMaximumEntries = 8'192;

    struct Entry {
        double at = 0; // Unix seconds of the pass that took the request up
        // None while the action runs, and for good when it was cut off before it replied.
        std::optional<AutomationReply> reply;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    const Entry* find(const platform::Uuid& id) const;
    // The request's action is about to run.
    void claim(const platform::Uuid& id, double at);
    // The action's reply; the id is claimed by then (at `at` if it is not any more).
    void answer(const platform::Uuid& id, double at, AutomationReply reply);
    // Takes back a claim whose action never began.
    void forget(const platform::Uuid& id) { entries_.erase(id); }
    // Forgets the ids taken up before `cutoff`, but for those in `keep`.
    void forgetBefore(double cutoff, const std::set<platform::Uuid>& keep = {});

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::map<platform::Uuid, Entry>& entries() const { return entries_; }

    // The entry of `id` as one line of the record, line feed included.
    std::string line(const platform::Uuid& id) const;
    // The whole record: every entry's line, oldest first.
    std::string text() const;
    // Adds what it can read of a record's text: its lines, and the single object of ids that earlier versions
    // wrote. A line or an id that does not read counts for nothing, and the text may end in the middle of
    // either; a reply read completes a claim, and the oldest go past the bound.
    void read(std::string_view text);

private:
    void readLine(std::string_view line);
    void add(const platform::Uuid& id, Entry entry);
    void bound(std::size_t most, const platform::Uuid* keep = nullptr);

    std::map<platform::Uuid, Entry> entries_;
};

} // namespace vellorquin
