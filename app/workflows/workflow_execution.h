#pragma once

#include "app/library/voice_workflow.h"
#include "app/workflows/workflow_action_running.h"
#include "platform/task.h"

// Runs a voice workflow's actions one after another.
namespace vellorquin::WorkflowExecution {

// Validates the workflow (WorkflowSharing::validate's ProviderError before any action), then performs each
// action with the runner, checking for cancellation before each. The first failure ends the run and is
// passed on; actions already performed stay performed.
platform::Task<void> run(VoiceWorkflow workflow, WorkflowActionRunning& runner);

} // namespace vellorquin::WorkflowExecution
