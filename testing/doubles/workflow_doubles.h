#pragma once

#include "app/library/voice_workflow.h"

#include <string>
#include <utility>
#include <vector>

// Workflows for the tests that run them.
namespace vellorquin::doubles {

inline WorkflowAction action(WorkflowAction::Kind kind, std::string value) {
    WorkflowAction made;
    made.kind = kind;
    made.value = std::move(value);
    return made;
}

// An enabled workflow "Morning", spoken as "good morning", with the given actions.
inline VoiceWorkflow workflowOf(std::vector<WorkflowAction> actions) {
    VoiceWorkflow workflow;
    workflow.name = "Morning";
    workflow.phrase = "good morning";
    workflow.enabled = true;
    workflow.actions = std::move(actions);
    return workflow;
}

} // namespace vellorquin::doubles
