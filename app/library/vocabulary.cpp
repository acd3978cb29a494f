#include "app/library/vocabulary.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace vellorquin {
namespace {

std::out_of_range noEntryAt(std::size_t index, std::size_t size) {
    return std::out_of_range("No vocabulary entry at index " + std::to_string(index) + " of " +
                             std::to_string(size) + ".");
}

} // namespace

Vocabulary::Vocabulary(std::initializer_list<VocabularyEntry> entries)
    : runs_(std::vector<VocabularyEntry>(entries)) {}

Vocabulary::Vocabulary(std::vector<VocabularyEntry> entries) : runs_(std::move(entries)) {}

Vocabulary Vocabulary::fromRuns(std::vector<std::vector<VocabularyEntry>> runs) {
    Vocabulary vocabulary;
    vocabulary.runs_ = SharedRuns<VocabularyEntry>(std::move(runs));
    return vocabulary;
}

const VocabularyEntry& Vocabulary::at(std::size_t index) const {
    if (index >= size())
        throw noEntryAt(index, size());
    return (*this)[index];
}

Vocabulary::const_iterator Vocabulary::insert(const_iterator position, VocabularyEntry entry) {
    const std::size_t index = position.index();
    if (index > size())
        throw std::out_of_range("No place in the vocabulary at index " + std::to_string(index) + ".");
    runs_.insert(index, std::move(entry));
    return const_iterator(this, index);
}

Vocabulary::const_iterator Vocabulary::erase(const_iterator first, const_iterator last) {
    const std::size_t from = first.index(), to = last.index();
    if (from > to || to > size())
        throw std::out_of_range("No vocabulary entries from index " + std::to_string(from) + " to " +
                                std::to_string(to) + ".");
    runs_.erase(from, to);
    return const_iterator(this, from);
}

void Vocabulary::replace(std::size_t index, VocabularyEntry entry) {
    if (index >= size())
        throw noEntryAt(index, size());
    runs_.replace(index, std::move(entry));
}

Vocabulary Vocabulary::fromJson(const platform::Json& json, std::string_view path) {
    return Vocabulary(platform::decodeJson<std::vector<VocabularyEntry>>(json, path));
}

platform::Json Vocabulary::toJson() const {
    platform::Json out = platform::Json::array();
    for (const VocabularyEntry& entry : *this)
        out.push_back(entry.toJson());
    return out;
}

std::size_t Vocabulary::samePrefix(const Vocabulary& a, const Vocabulary& b) {
    return SharedRuns<VocabularyEntry>::samePrefix(a.runs_, b.runs_, std::equal_to<>());
}

std::size_t Vocabulary::sameSuffix(const Vocabulary& a, const Vocabulary& b, std::size_t limit) {
    return SharedRuns<VocabularyEntry>::sameSuffix(a.runs_, b.runs_, limit, std::equal_to<>());
}

bool operator==(const Vocabulary& a, const Vocabulary& b) {
    return SharedRuns<VocabularyEntry>::equal(a.runs_, b.runs_, std::equal_to<>());
}

} // namespace vellorquin
