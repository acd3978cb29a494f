#include "app/library/transcript_history.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vellorquin {
namespace {

TranscriptHistory::Entry checked(TranscriptHistory::Entry entry) {
    if (!entry)
        throw std::invalid_argument("A history entry cannot be null.");
    return entry;
}

} // namespace

TranscriptHistory::TranscriptHistory(std::initializer_list<Transcript> entries) {
    std::vector<Entry> made;
    made.reserve(entries.size());
    for (const Transcript& entry : entries)
        made.push_back(std::make_shared<const Transcript>(entry));
    runs_ = SharedRuns<Entry>(std::move(made));
}

TranscriptHistory::TranscriptHistory(std::vector<Transcript> entries) {
    std::vector<Entry> made;
    made.reserve(entries.size());
    for (Transcript& entry : entries)
        made.push_back(std::make_shared<const Transcript>(std::move(entry)));
    runs_ = SharedRuns<Entry>(std::move(made));
}

TranscriptHistory::TranscriptHistory(std::vector<Entry> entries) {
    if (std::ranges::find(entries, nullptr) != entries.end())
        throw std::invalid_argument("A history entry cannot be null.");
    runs_ = SharedRuns<Entry>(std::move(entries));
}

const Transcript& TranscriptHistory::at(std::size_t index) const {
    if (index >= size())
        throw std::out_of_range("No history entry at index " + std::to_string(index) + " of " +
                                std::to_string(size()) + ".");
    return (*this)[index];
}

void TranscriptHistory::clear() {
    runs_.clear();
}

void TranscriptHistory::push_back(Transcript entry) {
    insert(end(), std::make_shared<const Transcript>(std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Transcript entry) {
    return insert(position, std::make_shared<const Transcript>(std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Entry entry) {
    const std::size_t index = position.index();
    if (index > size())
        throw std::out_of_range("No place in the history at index " + std::to_string(index) + ".");
    runs_.insert(index, checked(std::move(entry)));
    return const_iterator(this, index);
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator position) {
    return erase(position, position + 1);
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator first, const_iterator last) {
    const std::size_t from = first.index(), to = last.index();
    if (from > to || to > size())
        throw std::out_of_range("No history entries from index " + std::to_string(from) + " to " +
                                std::to_string(to) + ".");
    runs_.erase(from, to);
    return const_iterator(this, from);
}

void TranscriptHistory::replace(std::size_t index, Transcript entry) {
    replace(index, std::make_shared<const Transcript>(std::move(entry)));
}

void TranscriptHistory::replace(std::size_t index, Entry entry) {
    if (index >= size())
        throw std::out_of_range("No history entry at index " + std::to_string(index) + " of " +
                                std::to_string(size()) + ".");
    runs_.replace(index, checked(std::move(entry)));
}

TranscriptHistory TranscriptHistory::fromJson(const platform::Json& json, std::string_view path) {
    return TranscriptHistory(platform::decodeJson<std::vector<Transcript>>(json, path));
}

platform::Json TranscriptHistory::toJson() const {
    platform::Json out = platform::Json::array();
    for (const Transcript& entry : *this)
        out.push_back(entry.toJson());
    return out;
}

std::size_t TranscriptHistory::sharedPrefix(const TranscriptHistory& a, const TranscriptHistory& b) {
    return SharedRuns<Entry>::samePrefix(a.runs_, b.runs_, std::equal_to<>());
}

std::size_t TranscriptHistory::sharedSuffix(const TranscriptHistory& a, const TranscriptHistory& b,
                                            std::size_t limit) {
    return SharedRuns<Entry>::sameSuffix(a.runs_, b.runs_, limit, std::equal_to<>());
}

bool operator==(const TranscriptHistory& a, const TranscriptHistory& b) {
    // A shared entry is equal without a look at its text.
    return SharedRuns<TranscriptHistory::Entry>::equal(
        a.runs_, b.runs_, [](const TranscriptHistory::Entry& x, const TranscriptHistory::Entry& y) {
            return x == y || *x == *y;
        });
}

} // namespace vellorquin
