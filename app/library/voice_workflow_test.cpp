#include "app/library/voice_workflow.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using platform::Json;
using platform::JsonDecodeError;
using platform::parseJson;

const Json kWorkflow =
    parseJson(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Mail","phrase":"open mail",
    "enabled":true,"actions":[{"id":"0C247A3E-6E5F-495A-93FC-E621E1F8C36C","kind":"openApp",
    "value":"org.gnome.Evolution","displayIndex":2,"fullscreen":false},
    {"id":"1C247A3E-6E5F-495A-93FC-E621E1F8C36C","kind":"delay","value":"1.5"}]})");

TEST(VoiceWorkflow, StoredFormRoundTrips) {
    const auto workflow = VoiceWorkflow::fromJson(kWorkflow, "w");
    ASSERT_EQ(workflow.actions.size(), 2u);
    EXPECT_EQ(workflow.actions[0].displayIndex, 2);
    EXPECT_EQ(workflow.actions[0].fullscreen, false);
    EXPECT_FALSE(workflow.actions[1].displayIndex);
    const Json written = workflow.toJson();
    EXPECT_FALSE(written["actions"][1].contains("displayIndex"));
    EXPECT_FALSE(written["actions"][1].contains("fullscreen"));
    EXPECT_EQ(written, kWorkflow);
}

TEST(VoiceWorkflow, RequiredKeysAndKnownKindsOnly) {
    for (const char* key : {"id", "name", "phrase", "enabled", "actions"}) {
        Json missing = kWorkflow;
        missing.erase(key);
        EXPECT_THROW(VoiceWorkflow::fromJson(missing, "w"), JsonDecodeError) << key;
    }
    for (const char* key : {"id", "kind", "value"}) {
        Json missing = kWorkflow;
        missing["actions"][0].erase(key);
        EXPECT_THROW(VoiceWorkflow::fromJson(missing, "w"), JsonDecodeError) << key;
    }
    Json unknownKind = kWorkflow;
    unknownKind["actions"][0]["kind"] = "runShell";
    EXPECT_THROW(VoiceWorkflow::fromJson(unknownKind, "w"), JsonDecodeError);
    Json badId = kWorkflow;
    badId["id"] = "workflow-1";
    EXPECT_THROW(VoiceWorkflow::fromJson(badId, "w"), JsonDecodeError);
}

TEST(VoiceWorkflow, NewValuesHaveTheirDefaults) {
    const VoiceWorkflow workflow;
    EXPECT_EQ(workflow.name, "New workflow");
    EXPECT_FALSE(workflow.enabled);
    EXPECT_EQ(WorkflowAction{}.kind, WorkflowAction::Kind::openURL);
}

TEST(VoiceWorkflow, SummaryDescribesEachActionInOneLine) {
    using K = WorkflowAction::Kind;
    struct Case {
        K kind;
        const char* value;
        std::optional<std::int64_t> display;
        std::optional<bool> fullscreen;
        const char* expected;
    } cases[] = {
        {K::openApp, "org.gnome.Calendar", 2, false,
         "Open app: org.gnome.Calendar · Display 2 (main if disconnected) · Windowed"},
        {K::openApp, "org.gnome.Calendar", 1, std::nullopt, "Open app: org.gnome.Calendar · Main display"},
        {K::openApp, "firefox-esr", 1, true,
         "Open app: firefox-esr · Main display · Fullscreen (the desktop chooses the workspace)"},
        {K::openApp, "firefox-esr", std::nullopt, std::nullopt, "Open app: firefox-esr"},
        {K::openURL, "https://example.com/today", std::nullopt, std::nullopt,
         "Open website: https://example.com/today"},
        {K::webSearch, " weather  ", std::nullopt, std::nullopt, "Search web:  weather  "},
        {K::delay, "1.5", std::nullopt, std::nullopt, "Wait: 1.5"},
        // Display and full screen belong to applications only; validation refuses them elsewhere.
        {K::delay, "2", 3, true, "Wait: 2"},
    };
    for (const Case& c : cases) {
        WorkflowAction action;
        action.kind = c.kind;
        action.value = c.value;
        action.displayIndex = c.display;
        action.fullscreen = c.fullscreen;
        EXPECT_EQ(action.summary(), c.expected);
    }
}

} // namespace
} // namespace vellorquin
