#include "app/core/app_store.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/shell/model_log_test_support.h"
#include "app/ui/shell/shell_test_fixture.h"

#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

VocabularyEntry term(std::string phrase, std::string replacement = {}) {
    return {platform::Uuid::random(), std::move(phrase), std::move(replacement)};
}

class VocabularyModelTest : public ShellTest {
protected:
    void setVocabulary(std::vector<VocabularyEntry> vocabulary) {
        store().updateLibrary([&](LibraryState& library) { library.vocabulary = std::move(vocabulary); });
        settle();
    }
    static std::vector<VocabularyEntry> rows(const VocabularyModel& model) {
        std::vector<VocabularyEntry> result;
        for (int row = 0; row < model.rowCount(); ++row)
            result.push_back(model.entry(row));
        return result;
    }
};

// Each change reaches only the rows it touched, whoever made it: the rows are the store's vocabulary again,
// and the model is never reset.
TEST_F(VocabularyModelTest, FollowsEachChangeOfTheVocabularyRowByRow) {
    start();
    const VocabularyEntry a = term("A"), b = term("B"), c = term("C"), d = term("D"), e = term("E");
    const VocabularyEntry x = term("X"), y = term("Y");
    const auto edited = [](VocabularyEntry entry) {
        entry.replacement = entry.phrase + " edited";
        return entry;
    };
    const struct Case {
        const char* name;
        std::vector<VocabularyEntry> after;
        std::vector<std::string> signalled;
    } cases[] = {
        {"nothing changed", {a, b, c, d, e}, {}},
        {"one entry edited", {a, b, edited(c), d, e}, {"changed 2"}},
        {"the first and the last edited", {edited(a), b, c, d, edited(e)}, {"changed 0-4"}},
        {"one entry added at the end", {a, b, c, d, e, x}, {"inserted 5"}},
        {"one entry added at the start", {x, a, b, c, d, e}, {"inserted 0"}},
        {"one entry removed", {a, c, d, e}, {"removed 1"}},
        {"the first and the last removed", {b, c, d}, {"removed 0", "removed 3"}},
        {"an import: entries edited in place, others added after them",
         {a, edited(b), c, edited(d), e, x, y},
         {"changed 1-3", "inserted 5-6"}},
        {"edited on both sides of an entry added between them",
         {a, edited(b), x, edited(c), d, e},
         {"changed 1", "inserted 2", "changed 3"}},
        {"an entry removed and another added elsewhere", {a, x, b, c, e}, {"inserted 1", "removed 4"}},
        {"two entries swapped", {a, c, b, d, e}, {"removed 1-2", "inserted 1-2"}},
        {"a vocabulary of other entries", {x, y}, {"inserted 0-1", "removed 2-6"}},
        {"emptied", {}, {"removed 0-4"}},
        {"an entry listed twice (a hand-edited library)", {a, b, b, c, d, e}, {"inserted 2"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        setVocabulary({a, b, c, d, e});
        VocabularyModel model(store());
        ModelLog log(model);
        setVocabulary(each.after);
        EXPECT_EQ(rows(model), each.after);
        EXPECT_EQ(log.lines, each.signalled);
    }
}

// The model reads the vocabulary only when the library changed, and a change elsewhere in the library
// reaches no row.
TEST_F(VocabularyModelTest, ChangesThatLeaveTheVocabularyAloneReachNoRow) {
    start();
    setVocabulary({term("A"), term("B")});
    VocabularyModel model(store());
    ModelLog log(model);
    store().updateLibrary([](LibraryState& library) {
        library.settings.liveCaptions = !library.settings.liveCaptions;
        library.snippets.push_back({platform::Uuid::random(), "sig", "Best regards"});
    });
    store().setStatus("Busy elsewhere");
    settle();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

} // namespace
} // namespace vellorquin::ui
