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

} // namespace
} // namespace vellorquin
