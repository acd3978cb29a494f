#include "app/core/app_issue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

std::vector<std::string> messagesAfter(const std::vector<std::string>& reported) {
    std::vector<AppIssue> log;
    for (const auto& message : reported)
        appendIssue(log, message, platform::Date{1000});
    std::vector<std::string> messages;
    for (const auto& issue : log)
        messages.push_back(issue.message);
    return messages;
}

TEST(AppIssueLog, FollowsTheLoggingRules) {
    const std::string long9000(9000, 'x');
    const std::string long8000(8000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> reported;
        std::vector<std::string> logged;
    } cases[] = {
        {"blank text adds nothing", {"  \n\t "}, {}},
        {"entries are trimmed", {"  Disk full\n"}, {"Disk full"}},
        {"the same message twice is one entry", {"A", "A"}, {"A"}},
        {"only the newest entry is compared", {"A", "B", "A"}, {"A", "B", "A"}},
        {"white space at the ends does not make a new message", {"A", " A\n"}, {"A"}},
        {"long messages keep their first 8000 characters", {long9000}, {long8000}},
        {"a message equal after cutting adds nothing", {long9000, long8000 + "yyy"}, {long8000}},
        {"inner white space counts", {"A B", "A  B"}, {"A B", "A  B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messagesAfter(c.reported), c.logged);
    }
}

TEST(AppIssueLog, CountsUserPerceivedCharacters) {
    // "é" written as "e" + U+0301 is one character of three bytes; a flag is one character of eight bytes.
    std::string message;
    for (int i = 0; i < 7999; ++i)
        message += "e\xCC\x81";
    message += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // the 8000th character
    message += "tail";
    const auto logged = messagesAfter({message});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], message.substr(0, message.size() - 4));
}

TEST(AppIssueLog, KeepsTheNewestHundredEntries) {
    std::vector<AppIssue> log;
    for (int i = 1; i <= 101; ++i)
        EXPECT_TRUE(appendIssue(log, "message " + std::to_string(i), platform::Date{double(i)}));
    ASSERT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front().message, "message 2");
    EXPECT_EQ(log.back().message, "message 101");
    EXPECT_EQ(log.back().date, platform::Date{101});
    EXPECT_NE(log.front().id, log.back().id);
}

} // namespace
} // namespace vellorquin
