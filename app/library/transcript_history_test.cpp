#include "app/library/transcript_history.h"
#include "testing/transcript_printer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellorquin {
namespace {

// The same entry for the same number, its id included.
Transcript numbered(int n) {
    Transcript entry;
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n + 1'000'000));
    entry.id = platform::Uuid::parse(id).value();
    entry.title = "Entry " + std::to_string(n);
    entry.raw = "raw " + std::to_string(n);
    entry.text = "text " + std::to_string(n);
    entry.mode = "Dictation";
    entry.isMeeting = n % 7 == 0;
    return entry;
}

std::vector<Transcript> numberedList(int count, int first = 0) {
    std::vector<Transcript> list;
    for (int n = first; n < first + count; ++n)
        list.push_back(numbered(n));
    return list;
}

std::vector<Transcript> listOf(const TranscriptHistory& history) {
    return {history.begin(), history.end()};
}

// A long history spans many runs, so that the changes below cross the places where runs meet.
constexpr int kLong = static_cast<int>(TranscriptHistory::kChunkSize) * 6 + 37;

TEST(TranscriptHistory, ReadsLikeTheListItWasMadeFrom) {
    for (const int count : {0, 1, 5, kLong}) {
        const std::vector<Transcript> list = numberedList(count);
        const TranscriptHistory history = list;
        ASSERT_EQ(history.size(), list.size());
        EXPECT_EQ(history.empty(), list.empty());
        EXPECT_EQ(listOf(history), list);
        for (std::size_t at = 0; at < list.size(); at += 97)
            EXPECT_EQ(history[at], list[at]);
        if (count > 0) {
            EXPECT_EQ(history.front(), list.front());
            EXPECT_EQ(history.back(), list.back());
        }
        EXPECT_THROW((void)history.at(list.size()), std::out_of_range);
        // The standard algorithms walk it as they walk a list, both ways and by jumps.
        EXPECT_EQ(std::distance(history.begin(), history.end()), count);
        EXPECT_EQ(std::ranges::count_if(history, [](const Transcript& e) { return e.isMeeting; }),
                  std::ranges::count_if(list, [](const Transcript& e) { return e.isMeeting; }));
        std::vector<Transcript> backwards(std::make_reverse_iterator(history.end()),
                                          std::make_reverse_iterator(history.begin()));
        EXPECT_TRUE(std::ranges::equal(backwards, list | std::views::reverse));
        if (count > 40) {
            const auto found = std::find_if(history.begin(), history.end(),
                                            [](const Transcript& e) { return e.title == "Entry 40"; });
            EXPECT_EQ(found - history.begin(), 40);
            EXPECT_EQ(found[-3], list[37]);
            EXPECT_EQ(*(history.end() - 1), list.back());
        }
    }
}

TEST(TranscriptHistory, ACopySharesTheEntriesAndNeverSeesALaterChange) {
    TranscriptHistory history = numberedList(kLong);
    const TranscriptHistory snapshot = history;
    const std::vector<Transcript> before = listOf(history);
    for (std::size_t at = 0; at < history.size(); at += 131)
        EXPECT_EQ(snapshot.shared(at), history.shared(at)) << "a copy holds no second copy of an entry";

    history.edit(300, [](Transcript& entry) { entry.text = "edited"; });
    EXPECT_EQ(history[300].text, "edited");
    // The edit made a new entry for the edited one only; the entries around it are still the snapshot's.
    EXPECT_NE(history.shared(300), snapshot.shared(300));
    EXPECT_EQ(history.shared(299), snapshot.shared(299));
    EXPECT_EQ(history.shared(301), snapshot.shared(301));
    history.insert(history.begin(), numbered(-1));
    EXPECT_EQ(history.shared(300), snapshot.shared(299)) << "moved down by the insertion, still shared";
    history.erase(history.begin() + 1000, history.begin() + 1400);
    history.removeIf([](const Transcript& entry) { return entry.isMeeting; });
    history.push_back(numbered(99'999));

    EXPECT_EQ(listOf(snapshot), before) << "the snapshot is as it was when taken";
    EXPECT_EQ(snapshot[300].text, "text 300");
}

TEST(TranscriptHistory, TheSharedStartAndEndBoundWhatChanged) {
    const TranscriptHistory before = numberedList(kLong);
    TranscriptHistory after = before;
    EXPECT_EQ(TranscriptHistory::sharedPrefix(before, after), before.size());
    after.insert(after.begin(), numbered(-1)); // a dictation at the top
    EXPECT_EQ(TranscriptHistory::sharedPrefix(before, after), 0u);
    EXPECT_EQ(TranscriptHistory::sharedSuffix(before, after, before.size()), before.size());
    after = before;
    after.edit(900, [](Transcript& entry) { entry.text = "edited"; });
    EXPECT_EQ(TranscriptHistory::sharedPrefix(before, after), 900u);
    EXPECT_EQ(TranscriptHistory::sharedSuffix(before, after, before.size() - 900), before.size() - 901);
    EXPECT_EQ(TranscriptHistory::sharedSuffix(before, after, 10), 10u) << "no further than asked";
    // Equal entries made apart are not shared: nothing is known to be the same.
    const TranscriptHistory apart = numberedList(kLong);
    EXPECT_EQ(TranscriptHistory::sharedPrefix(before, apart), 0u);
    EXPECT_EQ(TranscriptHistory::sharedSuffix(before, apart, kLong), 0u);
    EXPECT_EQ(TranscriptHistory::sharedSuffix(before, TranscriptHistory{}, kLong), 0u);
}

TEST(TranscriptHistory, AnEntryIsChangedOnlyThroughTheHistory) {
    TranscriptHistory history = numberedList(3);
    const TranscriptHistory::Entry kept = history.shared(1);
    history.edit(1, [](Transcript& entry) { entry.title = "Changed"; });
    EXPECT_EQ(kept->title, "Entry 1") << "whoever holds the old entry keeps it as it was";
    EXPECT_EQ(history[1].title, "Changed");

    // A shared entry can be put back as it was, without a copy.
    history.replace(1, kept);
    EXPECT_EQ(history.shared(1), kept);
    history.erase(history.begin() + 1);
    history.insert(history.begin() + 1, kept);
    EXPECT_EQ(history.shared(1), kept);
}

TEST(TranscriptHistory, RefusesANullEntryAndAPlaceOutsideIt) {
    TranscriptHistory history = numberedList(3);
    const std::vector<Transcript> before = listOf(history);
    EXPECT_THROW(history.insert(history.begin(), TranscriptHistory::Entry{}), std::invalid_argument);
    EXPECT_THROW(history.replace(0, TranscriptHistory::Entry{}), std::invalid_argument);
    EXPECT_THROW(history.replace(3, numbered(3)), std::out_of_range);
    EXPECT_THROW(history.edit(3, [](Transcript&) {}), std::out_of_range);
    EXPECT_THROW(history.insert(history.begin() + 4, numbered(4)), std::out_of_range);
    EXPECT_THROW(history.erase(history.begin() + 2, history.begin() + 4), std::out_of_range);
    EXPECT_EQ(listOf(history), before) << "a refused change changes nothing";
}

TEST(TranscriptHistory, MadeFromSharedEntriesKeepsThemWithoutACopy) {
    std::vector<TranscriptHistory::Entry> entries;
    for (const Transcript& entry : numberedList(kLong))
        entries.push_back(std::make_shared<const Transcript>(entry));
    const std::vector<TranscriptHistory::Entry> given = entries;
    const TranscriptHistory history(std::move(entries));
    ASSERT_EQ(history.size(), given.size());
    for (std::size_t at = 0; at < given.size(); ++at)
        EXPECT_EQ(history.shared(at), given[at]) << at;
    EXPECT_EQ(listOf(history), numberedList(kLong));

    std::vector<TranscriptHistory::Entry> withANull = {given[0], nullptr};
    EXPECT_THROW(TranscriptHistory{std::move(withANull)}, std::invalid_argument);
}

TEST(TranscriptHistory, EqualityComparesTheEntriesWhereverTheyCameFrom) {
    const TranscriptHistory a = numberedList(kLong);
    TranscriptHistory b = numberedList(kLong); // the same texts, made apart
    EXPECT_EQ(a, b);
    TranscriptHistory c = a;
    EXPECT_EQ(a, c);
    c.edit(kLong - 1, [](Transcript& entry) { entry.text += "!"; });
    EXPECT_NE(a, c);
    c.edit(kLong - 1, [](Transcript& entry) { entry.text.pop_back(); });
    EXPECT_EQ(a, c) << "an entry changed back is equal again";
    b.erase(b.begin());
    EXPECT_NE(a, b);
    EXPECT_NE(TranscriptHistory{}, a);
    EXPECT_EQ(TranscriptHistory{}, TranscriptHistory(std::vector<Transcript>{}));
}

TEST(TranscriptHistory, ItsJsonIsTheListOfItsEntries) {
    const TranscriptHistory history = numberedList(5);
    const platform::Json json = history.toJson();
    EXPECT_EQ(json, platform::encodeJson(numberedList(5)));
    EXPECT_EQ(TranscriptHistory::fromJson(json, "history"), history);
    EXPECT_THROW(TranscriptHistory::fromJson(platform::Json::object(), "history"), platform::JsonDecodeError);
}

// Random changes of every kind on a long history, checked against the same changes on a plain list after
// each one; snapshots taken along the way must still hold what the list held when each was taken.
TEST(TranscriptHistory, RandomChangesMatchAPlainListAndLeaveEverySnapshotAsItWas) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::vector<Transcript> list = numberedList(kLong);
        TranscriptHistory history = list;
        std::vector<std::pair<TranscriptHistory, std::vector<Transcript>>> snapshots;
        int next = kLong;
        const auto place = [&](std::size_t size) {
            return std::uniform_int_distribution<std::size_t>(0, size)(random);
        };
        for (int step = 0; step < 600; ++step) {
            const TranscriptHistory previous = history;
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            if (kind <= 2) { // an insertion, most often at the top, as a dictation arrives
                const std::size_t at = kind == 0 ? place(list.size()) : 0;
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), numbered(next));
                history.insert(history.begin() + static_cast<std::ptrdiff_t>(at), numbered(next));
                ++next;
            } else if (kind == 3 && !list.empty()) {
                const std::size_t at = place(list.size() - 1);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                history.erase(history.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (kind == 4 && !list.empty()) { // a run of entries, often across runs of the history
                const std::size_t from = place(list.size()), to = std::min(list.size(), from + place(700));
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(from),
                           list.begin() + static_cast<std::ptrdiff_t>(to));
                history.erase(history.begin() + static_cast<std::ptrdiff_t>(from),
                              history.begin() + static_cast<std::ptrdiff_t>(to));
            } else if (kind <= 6 && !list.empty()) {
                const std::size_t at = place(list.size() - 1);
                list[at].text = "edited at step " + std::to_string(step);
                history.edit(
                    at, [&](Transcript& entry) { entry.text = "edited at step " + std::to_string(step); });
            } else if (kind == 7) {
                const int every = std::uniform_int_distribution<int>(3, 40)(random);
                const auto pick = [every](const Transcript& entry) { return entry.text.size() % every == 0; };
                EXPECT_EQ(history.removeIf(pick), std::erase_if(list, pick));
            } else if (kind == 8) {
                list.push_back(numbered(next));
                history.push_back(numbered(next));
                ++next;
            } else {
                snapshots.emplace_back(history, list);
            }
            ASSERT_EQ(history.size(), list.size()) << "seed " << seed << ", step " << step;
            // The parts shared with the history before the step are exactly the entries the step left alone.
            const std::size_t both = std::min(previous.size(), history.size());
            const std::size_t prefix = TranscriptHistory::sharedPrefix(previous, history);
            const std::size_t suffix = TranscriptHistory::sharedSuffix(previous, history, both - prefix);
            ASSERT_LE(prefix + suffix, both);
            for (std::size_t at = 0; at < prefix; ++at)
                ASSERT_EQ(previous.shared(at), history.shared(at)) << "step " << step;
            if (prefix < both && suffix < both - prefix) {
                ASSERT_NE(previous.shared(prefix), history.shared(prefix)) << "step " << step;
                ASSERT_NE(previous.shared(previous.size() - 1 - suffix),
                          history.shared(history.size() - 1 - suffix));
            }
            for (std::size_t at = 0; at < suffix; ++at)
                ASSERT_EQ(previous.shared(previous.size() - 1 - at), history.shared(history.size() - 1 - at));
            if (step % 25 == 0) {
                ASSERT_EQ(listOf(history), list) << "seed " << seed << ", step " << step;
            }
            if (list.size() < 50) { // refilled now and then, so that the history stays long
                std::vector<Transcript> more = numberedList(kLong, next);
                next += kLong;
                list.insert(list.end(), more.begin(), more.end());
                for (Transcript& entry : more)
                    history.push_back(std::move(entry));
            }
        }
        EXPECT_EQ(listOf(history), list);
        for (const auto& [snapshot, then] : snapshots)
            EXPECT_EQ(listOf(snapshot), then) << "seed " << seed;
    }
}

// What the library writer does: another thread reads a snapshot while this one goes on changing the history.
TEST(TranscriptHistory, ASnapshotReadOnAnotherThreadIsUntouchedByChangesMadeMeanwhile) {
    TranscriptHistory history = numberedList(kLong);
    for (int round = 0; round < 20; ++round) {
        const TranscriptHistory snapshot = history;
        const std::string expected = snapshot.toJson().dump();
        std::atomic<bool> matched = false;
        std::thread reader([&snapshot, &expected, &matched] {
            std::string read;
            for (int pass = 0; pass < 3; ++pass)
                read = snapshot.toJson().dump();
            matched = read == expected;
        });
        for (int change = 0; change < 200; ++change) {
            const std::size_t at = static_cast<std::size_t>(change * 37 + round) % history.size();
            history.edit(at, [&](Transcript& entry) { entry.text = "round " + std::to_string(round); });
            if (change % 10 == 0)
                history.insert(history.begin(), numbered(-change));
            if (change % 15 == 0)
                history.erase(history.begin() + static_cast<std::ptrdiff_t>(at));
        }
        reader.join();
        EXPECT_TRUE(matched) << "round " << round;
    }
}

} // namespace
} // namespace vellorquin
