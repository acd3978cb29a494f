#include "app/automation/automation_command.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(AutomationCommand, WritesAllFourKeysAndReadsThemBack) {
    const AutomationCommand command{*platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                                    1.8e9 + 0.25,
                                    "add_snippet",
                                    {{"trigger", "sig"}, {"text", "Best"}}};
    const std::string text = platform::writeJson(command.toJson());
    EXPECT_EQ(text, "{\"action\":\"add_snippet\",\"arguments\":{\"text\":\"Best\",\"trigger\":\"sig\"},"
                    "\"createdAt\":1800000000.25,\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"}");
    EXPECT_EQ(AutomationCommand::fromJson(platform::parseJson(text), ""), command);
}

TEST(AutomationCommand, RefusesAMissingKeyOrAValueOfAnotherType) {
    const std::string valid =
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":\"cancel\","
        "\"arguments\":{},\"extra\":[1]}";
    EXPECT_NO_THROW(AutomationCommand::fromJson(platform::parseJson(valid), ""));
    const char* invalid[] = {
        "{\"createdAt\":1,\"action\":\"cancel\",\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"action\":\"cancel\",\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":\"cancel\"}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":\"cancel\","
        "\"arguments\":null}",
        "{\"id\":\"e621e1f8\",\"createdAt\":1,\"action\":\"cancel\",\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":\"1\",\"action\":\"cancel\","
        "\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":7,\"arguments\":{}}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":\"cancel\","
        "\"arguments\":[]}",
        "{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"createdAt\":1,\"action\":\"cancel\","
        "\"arguments\":{\"mode\":true}}",
        "[]",
    };
    for (const char* text : invalid)
        EXPECT_THROW(AutomationCommand::fromJson(platform::parseJson(text), ""), platform::JsonDecodeError)
            << text;
}

TEST(AutomationReply, WritesOnlyTheKeysItCarries) {
    struct Case {
        AutomationReply reply;
        const char* text;
    };
    const Case cases[] = {
        {AutomationReply::success({{"status", "Configuration updated"}}),
         "{\"ok\":true,\"result\":{\"status\":\"Configuration updated\"}}"},
        {AutomationReply::failure("Lumaret is busy."), "{\"error\":\"Lumaret is busy.\",\"ok\":false}"},
        {AutomationReply{true, std::nullopt, std::nullopt}, "{\"ok\":true}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::writeJson(c.reply.toJson()), c.text);
        EXPECT_EQ(AutomationReply::fromJson(platform::parseJson(c.text), ""), c.reply);
    }
    EXPECT_THROW(AutomationReply::fromJson(platform::parseJson("{\"error\":\"x\"}"), ""),
                 platform::JsonDecodeError);
}

TEST(AutomationCommand, KnowsExactlyTheNineActions) {
    for (std::string_view action : kAutomationActions)
        EXPECT_TRUE(isAutomationAction(action));
    EXPECT_FALSE(isAutomationAction("Cancel"));
    EXPECT_FALSE(isAutomationAction("cancel "));
    EXPECT_FALSE(isAutomationAction(""));
}

} // namespace
} // namespace vellorquin
