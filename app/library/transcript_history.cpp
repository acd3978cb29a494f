#include "app/library/transcript_history.h"

#include <algorithm>
#include <stdexcept>

namespace vellorquin {

TranscriptHistory::TranscriptHistory(std::initializer_list<Transcript> entries) {
    entries_.reserve(entries.size());
    for (const Transcript& entry : entries)
        entries_.push_back(std::make_shared<const Transcript>(entry));
}

TranscriptHistory::TranscriptHistory(std::vector<Transcript> entries) {
    entries_.reserve(entries.size());
    for (Transcript& entry : entries)
        entries_.push_back(std::make_shared<const Transcript>(std::move(entry)));
}

void TranscriptHistory::push_back(Transcript entry) {
    entries_.push_back(std::make_shared<const Transcript>(std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Transcript entry) {
    return const_iterator(
        entries_.insert(position.at_, std::make_shared<const Transcript>(std::move(entry))));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Entry entry) {
    if (!entry)
        throw std::invalid_argument("A history entry cannot be null.");
    return const_iterator(entries_.insert(position.at_, std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator position) {
    return const_iterator(entries_.erase(position.at_));
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator first, const_iterator last) {
    return const_iterator(entries_.erase(first.at_, last.at_));
}

void TranscriptHistory::replace(std::size_t index, Transcript entry) {
    entries_.at(index) = std::make_shared<const Transcript>(std::move(entry));
}

TranscriptHistory TranscriptHistory::fromJson(const platform::Json& json, std::string_view path) {
    return TranscriptHistory(platform::decodeJson<std::vector<Transcript>>(json, path));
}

platform::Json TranscriptHistory::toJson() const {
    platform::Json out = platform::Json::array();
    for (const Entry& entry : entries_)
        out.push_back(entry->toJson());
    return out;
}

void TranscriptHistory::replace(std::size_t index, Entry entry) {
    if (!entry)
        throw std::invalid_argument("A history entry cannot be null.");
    entries_.at(index) = std::move(entry);
}

bool operator==(const TranscriptHistory& a, const TranscriptHistory& b) {
    return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
                      [](const TranscriptHistory::Entry& x, const TranscriptHistory::Entry& y) {
                          return x == y || *x == *y;
                      });
}

} // namespace vellorquin
