#include "app/automation/answered_requests.h"

#include "platform/json.h"
#include "platform/json_cursor.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vellorquin {

const AnsweredRequests::Entry* AnsweredRequests::find(const platform::Uuid& id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

void AnsweredRequests::claim(const platform::Uuid& id, double at) {
    entries_.insert_or_assign(id, Entry{at, std::nullopt});
    bound(kMaximumEntries, &id);
}

void AnsweredRequests::answer(const platform::Uuid& id, double at, AutomationReply reply) {
    entries_.insert_or_assign(id, Entry{at, std::move(reply)});
    bound(kMaximumEntries, &id);
}

void AnsweredRequests::forgetBefore(double cutoff, const std::set<platform::Uuid>& keep) {
    std::erase_if(entries_, [cutoff, &keep](const auto& entry) {
        return entry.second.at < cutoff && !keep.contains(entry.first);
    });
}

std::string AnsweredRequests::line(const platform::Uuid& id) const {
    const Entry& entry = entries_.at(id);
    platform::Json json = {{"id", id.lowercaseString()}, {"at", entry.at}};
    if (entry.reply)
        json["reply"] = entry.reply->toJson();
    return platform::writeJson(json) + "\n";
}

std::string AnsweredRequests::text() const {
    std::vector<std::pair<double, const platform::Uuid*>> byAge;
    byAge.reserve(entries_.size());
    for (const auto& [id, entry] : entries_)
        byAge.emplace_back(entry.at, &id);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [at, id] : byAge)
        text += line(*id);
    return text;
}

void AnsweredRequests::read(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        readLine(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    bound(kMaximumEntries);
}

// A line is one entry, {"at": …, "id": …, "reply": …} (no reply while claimed), or the object of an earlier
// version, {"<id>": {"at": …, "reply": …}, …}, of which each whole id before a fault counts.
void AnsweredRequests::readLine(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return;
    std::optional<platform::Uuid> id;
    std::optional<double> at;
    std::optional<std::string_view> reply;
    try {
        platform::JsonCursor cursor(line);
        for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
            const std::string key(cursor.key());
            const std::string_view value = cursor.skipValue();
            try {
                if (const std::optional<platform::Uuid> earlier = platform::Uuid::parse(key)) {
                    const platform::Json json = platform::parseJson(value);
                    const platform::JsonObjectReader entry(json, key);
                    add(*earlier,
                        {entry.required<double>("at"), AutomationReply::fromJson(json.at("reply"), key)});
                } else if (key == "id") {
                    id = platform::Uuid::parse(
                        platform::decodeJson<std::string>(platform::parseJson(value), key));
                } else if (key == "at") {
                    at = platform::decodeJson<double>(platform::parseJson(value), key);
                } else if (key == "reply") {
                    reply = value;
                }
            } catch (const std::exception&) {
                // A value that does not read: that id of an earlier version is left out, as is this line's
                // entry.
                if (!platform::Uuid::parse(key))
                    return;
            }
        }
        cursor.expectEnd();
    } catch (const platform::JsonCursor::Unsure&) {
        return; // cut short or malformed: the ids of an earlier version read before the fault still count
    }
    if (!id || !at)
        return;
    Entry entry{*at, std::nullopt};
    if (reply) {
        try {
            entry.reply = AutomationReply::fromJson(platform::parseJson(*reply), "reply");
        } catch (const std::exception&) {
            return;
        }
    }
    add(*id, std::move(entry));
}

void AnsweredRequests::add(const platform::Uuid& id, Entry entry) {
    const auto [held, added] = entries_.try_emplace(id, entry);
    if (!added && !held->second.reply && entry.reply)
        held->second = std::move(entry);
    // Trimmed now and then rather than at each entry: the memory stays bounded, the work in proportion.
    if (entries_.size() >= 2 * kMaximumEntries)
        bound(kMaximumEntries);
}

// Drops the oldest entries beyond `most`; `keep`, just taken up, is never among them, whatever the times of
// the others (a clock set back).
void AnsweredRequests::bound(std::size_t most, const platform::Uuid* keep) {
    if (entries_.size() <= most)
        return;
    std::vector<std::pair<double, platform::Uuid>> byAge;
    byAge.reserve(entries_.size());
    for (const auto& [id, entry] : entries_)
        byAge.emplace_back(keep && id == *keep ? std::numeric_limits<double>::infinity() : entry.at, id);
    const auto cut = byAge.begin() + static_cast<std::ptrdiff_t>(entries_.size() - most);
    std::nth_element(byAge.begin(), cut, byAge.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto oldest = byAge.begin(); oldest != cut; ++oldest)
        entries_.erase(oldest->second);
}

} // namespace vellorquin
