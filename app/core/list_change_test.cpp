#include "app/core/list_change.h"
#include "app/library/vocabulary.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

// A save that fails takes back the one change that it carried, in a long vocabulary (found between the
// entries the two sides hold alike at their ends) as in a short list of entries, and leaves alone what was
// changed since and the entries the change did not touch.
TEST(ListChange, TakesBackItsOwnChangeAlone) {
    std::vector<VocabularyEntry> entries;
    for (int n = 0; n < 1'500; ++n) // several runs of the vocabulary
        entries.push_back({platform::Uuid::random(), "Term " + std::to_string(n), ""});
    const VocabularyEntry added{platform::Uuid::random(), "Added", ""};
    const VocabularyEntry later{platform::Uuid::random(), "Since", ""};
    // A hand-edited library may repeat an id: an entry added with the id of an entry the change left alone.
    const VocabularyEntry repeated{entries[3].id, "Repeated", ""};
    struct Case {
        const char* name;
        std::function<void(Vocabulary&)> change;
        std::function<void(Vocabulary&)> since; // made after the change, before its save failed
        std::function<void(std::vector<VocabularyEntry>&)> expected; // from `entries`
    } cases[] = {
        {"an entry added at the end goes", [&](Vocabulary& v) { v.push_back(added); }, [](Vocabulary&) {},
         [](auto&) {}},
        {"an entry removed comes back where it stood", [](Vocabulary& v) { v.erase(v.begin() + 700); },
         [](Vocabulary&) {}, [](auto&) {}},
        {"an edited entry gets its value back",
         [](Vocabulary& v) { v.edit(900, [](VocabularyEntry& e) { e.replacement = "changed"; }); },
         [](Vocabulary&) {}, [](auto&) {}},
        {"an entry edited again since keeps the later edit",
         [](Vocabulary& v) { v.edit(900, [](VocabularyEntry& e) { e.replacement = "changed"; }); },
         [](Vocabulary& v) { v.edit(900, [](VocabularyEntry& e) { e.replacement = "later"; }); },
         [](auto& e) { e[900].replacement = "later"; }},
        {"an entry added since stays", [&](Vocabulary& v) { v.push_back(added); },
         [&](Vocabulary& v) { v.insert(v.begin(), later); }, [&](auto& e) { e.insert(e.begin(), later); }},
        {"an added entry whose id an untouched entry holds too is kept, and so is that entry",
         [&](Vocabulary& v) { v.push_back(repeated); }, [](Vocabulary&) {},
         [&](auto& e) { e.push_back(repeated); }},
    };
    for (const bool asVector : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (asVector ? " (a list of entries)" : ""));
            const Vocabulary original = entries;
            Vocabulary changed = original; // sharing its runs, as the store's copies do
            c.change(changed);
            Vocabulary now = changed;
            c.since(now);
            std::vector<VocabularyEntry> expected = entries;
            c.expected(expected);
            if (asVector) {
                const std::vector<VocabularyEntry> before(entries), after(changed.begin(), changed.end());
                std::vector<VocabularyEntry> list(now.begin(), now.end());
                ListChange(before, after).undo(list);
                EXPECT_EQ(list.size(), expected.size());
                EXPECT_TRUE(list == expected);
            } else {
                ListChange(original, changed).undo(now);
                EXPECT_EQ(now.size(), expected.size());
                EXPECT_TRUE(now == Vocabulary(expected));
            }
        }
    }
}

} // namespace
} // namespace vellorquin
