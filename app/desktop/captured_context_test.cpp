#include "app/desktop/captured_context.h"
#include "app/desktop/context_capture_policy.h"

#include <gtest/gtest.h>
#include <string>

namespace vellorquin {
namespace {

TEST(CapturedContext, SanitizeDropsControlAndFormatCharactersKeepsTabsAndTrims) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        int limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"carriage returns and a zero-width space go, the tab stays", "\r\nfirst\tsecond\u200Bthird\r\n", 100,
         "first\tsecondthird"},
        {"inner line feeds stay", "one\ntwo", 100, "one\ntwo"},
        {"byte-order mark and C1 control", "\uFEFFa\u0085b\u0007c", 100, "abc"},
        {"only white space", "  \n \t ", 100, std::nullopt},
        {"limit zero", "text", 0, std::nullopt},
        {"negative limit", "text", -3, std::nullopt},
        {"absent", std::nullopt, 10, std::nullopt},
        {"an emoji of several scalars counts once", "\U0001F44D\U0001F3FDabcdef", 5,
         "\U0001F44D\U0001F3FDabcd"},
        {"a zero-width joiner is a format character and goes", "\U0001F469\u200D\U0001F4BBabcdef", 5,
         "\U0001F469\U0001F4BBabc"},
        {"the cut is not trimmed again", "ab cd", 3, "ab "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CapturedContext::sanitize(c.text, c.limit), c.expected);
    }
}

TEST(CapturedContext, PromptDataIsSortedCompactJsonWithinTwoMinutesOfCapture) {
    CapturedContext context;
    context.capturedAt = platform::Date{1000};
    context.application = "Mail";
    context.siteHost = "example.com";
    context.focusedText = "Dear team,\r\nsee https://x.example/a";
    context.selectedText = std::string(2500, 's');
    context.recentClipboard = " \n ";

    const std::string expected =
        R"({"application":"Mail","focused_text":"Dear team,\nsee https:\/\/x.example\/a",)"
        R"("selected_text":")" +
        std::string(2000, 's') + R"(","site_host":"example.com"})";
    EXPECT_EQ(context.promptData(platform::Date{1000}), expected);
    EXPECT_EQ(context.promptData(platform::Date{1120}), expected) << "exactly 120 seconds still counts";
    EXPECT_FALSE(context.promptData(platform::Date{1120.001}).has_value());
    EXPECT_FALSE(context.promptData(platform::Date{999}).has_value()) << "a context from the future";
}

TEST(CapturedContext, PromptDataNeedsOneOfTheTexts) {
    CapturedContext names;
    names.capturedAt = platform::Date{0};
    names.application = "Safari";
    names.siteHost = "example.com";
    EXPECT_FALSE(names.promptData(platform::Date{1}).has_value());

    CapturedContext blank;
    blank.capturedAt = platform::Date{0};
    blank.focusedText = "\n";
    EXPECT_EQ(blank.promptData(platform::Date{1}), "{}");
}

TEST(ContextCapturePolicy, RefusesSecureAndSensitiveFieldsAndPlaceholders) {
    using Meta = std::vector<std::string>;
    struct Case {
        const char* name;
        Meta metadata;
        std::optional<std::string> value;
        std::optional<std::string> placeholder;
        bool secure;
        bool allowed;
    } cases[] = {
        {"secure field", {"AXTextArea"}, std::nullopt, std::nullopt, true, false},
        {"card number in capitals", {"Credit Card Number"}, std::nullopt, std::nullopt, false, false},
        {"card number joined by underscores", {"card_number"}, std::nullopt, std::nullopt, false, false},
        {"card number joined by hyphens", {"CARD-NUMBER"}, std::nullopt, std::nullopt, false, false},
        {"pin as a word", {"Enter PIN"}, std::nullopt, std::nullopt, false, false},
        {"pin joined by a hyphen", {"pin-entry"}, std::nullopt, std::nullopt, false, false},
        {"a word that begins with pin", {"pinned notes"}, std::nullopt, std::nullopt, false, true},
        {"search inside a longer word", {"researchers"}, std::nullopt, std::nullopt, false, false},
        {"otp token", {"otp"}, std::nullopt, std::nullopt, false, false},
        {"message body", {"AXTextArea", "Message body"}, "Hello", "Write a message", false, true},
        {"empty description", {}, std::nullopt, std::nullopt, false, true},
        {"only the placeholder shows", {"Message"}, " Write a message\n", "Write a message", false, false},
        {"placeholder of white space", {"Message"}, " ", "  ", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContextCapturePolicy::allows(c.metadata, c.value, c.placeholder, c.secure), c.allowed);
    }
}

} // namespace
} // namespace vellorquin
