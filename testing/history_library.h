#pragma once

#include "app/library/library_state.h"
#include "platform/unicode.h"

#include <cstddef>
#include <random>
#include <string>
#include <vector>

// A library with a long history, made with the program's own types: dictations of a few words to a few
// paragraphs (most are one or two sentences, as dictations are), one in twenty a meeting with a long
// transcript, every entry with a title, a recognised text and a date.
namespace testing_support {

inline std::string generatedSentence(std::mt19937& random) {
    static const std::vector<std::string> words = {
        "the",    "report", "meeting", "send",  "tomorrow", "Dana",    "café",   "please", "review",
        "budget", "team",   "call",    "notes", "project",  "Friday",  "design", "update", "client",
        "draft",  "email",  "quarter", "plan",  "schedule", "numbers", "follow", "up",     "with"};
    std::uniform_int_distribution<std::size_t> length(5, 18), word(0, words.size() - 1);
    std::string sentence;
    for (std::size_t i = 0, n = length(random); i < n; ++i)
        sentence += (i == 0 ? "" : " ") + words[word(random)];
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return sentence + ".";
}

// One entry in this many is a meeting: a day of dictations around a meeting or two.
constexpr std::size_t kEntriesPerMeeting = 20;

// `entries` history entries, the same for the same `seed`.
inline vellorquin::LibraryState generatedLibrary(std::size_t entries, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::geometric_distribution<int> extraSentences(0.5); // mean: two sentences per dictation
    std::uniform_int_distribution<int> meetingSentences(80, 400);
    std::vector<vellorquin::Transcript> history;
    history.reserve(entries);
    for (std::size_t index = 0; index < entries; ++index) {
        vellorquin::Transcript entry;
        entry.isMeeting = index % kEntriesPerMeeting == kEntriesPerMeeting - 1;
        const int sentences = entry.isMeeting ? meetingSentences(random) : 1 + extraSentences(random);
        for (int i = 0; i < sentences; ++i)
            entry.raw += (i == 0 ? "" : " ") + generatedSentence(random);
        entry.text = entry.raw;
        entry.title = platform::unicode::firstCharacters(entry.text, 64); // as the program titles an entry
        entry.mode = entry.isMeeting ? "Meeting" : "Dictation";
        entry.duration = 4.0 * sentences;
        history.push_back(std::move(entry));
    }
    vellorquin::LibraryState library;
    library.history = std::move(history);
    return library;
}

} // namespace testing_support
