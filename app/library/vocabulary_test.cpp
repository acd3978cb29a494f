#include "app/library/vocabulary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

std::vector<VocabularyEntry> numbered(int count, int first = 0) {
    std::vector<VocabularyEntry> entries;
    for (int n = first; n < first + count; ++n)
        entries.push_back({platform::Uuid::random(), "Term " + std::to_string(n), n % 3 == 0 ? "T" : ""});
    return entries;
}

std::vector<VocabularyEntry> listOf(const Vocabulary& vocabulary) {
    return {vocabulary.begin(), vocabulary.end()};
}

// A vocabulary long enough that the changes below cross the places where its runs meet.
constexpr int kLong = static_cast<int>(SharedRuns<VocabularyEntry>::kRunSize) * 6 + 37;

// Random changes of every kind, checked against the same changes on a plain list after each one: copies taken
// along the way still hold what the list held when each was taken, and the entries the two ends of a change
// hold alike are exactly those it left alone.
TEST(Vocabulary, ChangesMatchAPlainListAndLeaveEveryCopyAsItWas) {
    std::mt19937 random(7);
    std::vector<VocabularyEntry> list = numbered(kLong);
    Vocabulary vocabulary = list;
    std::vector<std::pair<Vocabulary, std::vector<VocabularyEntry>>> copies;
    int next = kLong;
    const auto place = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size)(random);
    };
    for (int step = 0; step < 500; ++step) {
        const Vocabulary previous = vocabulary;
        const std::vector<VocabularyEntry> previousList = list;
        const int kind = std::uniform_int_distribution<int>(0, 7)(random);
        if (kind == 0 || list.empty()) { // the page's Add
            const VocabularyEntry added = numbered(1, next++).front();
            list.push_back(added);
            vocabulary.push_back(added);
        } else if (kind == 1) {
            const std::size_t at = place(list.size());
            const VocabularyEntry added = numbered(1, next++).front();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), added);
            vocabulary.insert(vocabulary.begin() + static_cast<std::ptrdiff_t>(at), added);
        } else if (kind == 2) { // an entry's Remove
            const std::size_t at = place(list.size() - 1);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            vocabulary.erase(vocabulary.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (kind == 3) { // a run of entries, often across runs of the vocabulary
            const std::size_t from = place(list.size()), to = std::min(list.size(), from + place(700));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(from),
                       list.begin() + static_cast<std::ptrdiff_t>(to));
            vocabulary.erase(vocabulary.begin() + static_cast<std::ptrdiff_t>(from),
                             vocabulary.begin() + static_cast<std::ptrdiff_t>(to));
        } else if (kind <= 5) { // an entry's Save
            const std::size_t at = place(list.size() - 1);
            const std::string phrase = "Saved at step " + std::to_string(step);
            list[at].phrase = phrase;
            vocabulary.edit(at, [&phrase](VocabularyEntry& entry) { entry.phrase = phrase; });
        } else if (kind == 6) {
            const std::size_t every = std::uniform_int_distribution<std::size_t>(3, 40)(random);
            const auto pick = [every](const VocabularyEntry& entry) {
                return entry.phrase.size() % every == 0;
            };
            EXPECT_EQ(vocabulary.removeIf(pick), std::erase_if(list, pick));
        } else {
            copies.emplace_back(vocabulary, list);
        }
        ASSERT_EQ(vocabulary.size(), list.size()) << "step " << step;
        const std::size_t both = std::min(previous.size(), vocabulary.size());
        const std::size_t prefix = Vocabulary::samePrefix(previous, vocabulary);
        const std::size_t suffix = Vocabulary::sameSuffix(previous, vocabulary, both - prefix);
        ASSERT_LE(prefix + suffix, both);
        for (std::size_t at = 0; at < prefix; ++at)
            ASSERT_EQ(previous[at], vocabulary[at]) << "step " << step;
        if (prefix < both) {
            ASSERT_NE(previous[prefix], vocabulary[prefix]) << "step " << step;
        }
        for (std::size_t at = 0; at < suffix; ++at)
            ASSERT_EQ(previous[previous.size() - 1 - at], vocabulary[vocabulary.size() - 1 - at]);
        if (suffix < both - prefix) {
            ASSERT_NE(previous[previous.size() - 1 - suffix], vocabulary[vocabulary.size() - 1 - suffix]);
        }
        // Equal through the runs both share and entry by entry where they do not.
        ASSERT_EQ(previous == vocabulary, previousList == list) << "step " << step;
        ASSERT_TRUE(vocabulary == Vocabulary(list)) << "step " << step;
        if (list.size() < 50) { // refilled now and then, so that the vocabulary stays long
            for (const VocabularyEntry& entry : numbered(kLong, next)) {
                list.push_back(entry);
                vocabulary.push_back(entry);
            }
            next += kLong;
        }
    }
    EXPECT_EQ(listOf(vocabulary), list);
    for (const auto& [copy, then] : copies)
        EXPECT_EQ(listOf(copy), then);

    // A place outside the list changes nothing.
    const std::vector<VocabularyEntry> before = listOf(vocabulary);
    EXPECT_THROW((void)vocabulary.at(vocabulary.size()), std::out_of_range);
    EXPECT_THROW(vocabulary.edit(vocabulary.size(), [](VocabularyEntry&) {}), std::out_of_range);
    EXPECT_THROW(vocabulary.insert(vocabulary.end() + 1, numbered(1).front()), std::out_of_range);
    EXPECT_THROW(vocabulary.erase(vocabulary.end() - 1, vocabulary.end() + 1), std::out_of_range);
    EXPECT_EQ(listOf(vocabulary), before);
}

} // namespace
} // namespace vellorquin
