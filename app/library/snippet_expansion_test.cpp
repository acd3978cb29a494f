#include "app/library/snippet_expansion.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

TextSnippet snippet(std::string trigger, std::string text) {
    return TextSnippet{platform::Uuid::random(), std::move(trigger), std::move(text)};
}

TEST(SnippetExpansion, ExpandsTriggersAsWholeWords) {
    struct Case {
        const char* name;
        std::vector<TextSnippet> snippets;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no snippets", {}, "thanks sig", "thanks sig"},
        {"trigger at the end", {snippet("sig", "Best regards")}, "thanks sig", "thanks Best regards"},
        {"upper case before a full stop", {snippet("sig", "Best regards")}, "SIG.", "Best regards."},
        {"inside a word or before an underscore",
         {snippet("sig", "Best regards")},
         "signal sig_2",
         "signal sig_2"},
        {"line breaks kept",
         {snippet("addr", "1 Main St\nSpringfield")},
         "send to addr",
         "send to 1 Main St\nSpringfield"},
        {"empty text leaves the trigger", {snippet("sig", "")}, "thanks sig", "thanks sig"},
        {"blank trigger does nothing", {snippet("  ", "X")}, "a  b", "a  b"},
        {"first of equal triggers wins",
         {snippet("addr", "Home"), snippet("ADDR", "Office")},
         "addr Addr",
         "Home Home"},
        {"longer trigger wins", {snippet("sig", "S"), snippet("sig long", "Long")}, "sig long sig", "Long S"},
        {"text inserted as stored", {snippet("price", "$1 \\0 costs")}, "price", "$1 \\0 costs"},
        {"text not expanded again", {snippet("sig", "see addr"), snippet("addr", "Home")}, "sig", "see addr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnippetExpansion::expand(c.text, c.snippets), c.expected) << c.name;
    }
}

} // namespace
} // namespace vellorquin
