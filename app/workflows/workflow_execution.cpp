#include "app/workflows/workflow_execution.h"

#include "app/workflows/workflow_sharing.h"

namespace vellorquin::WorkflowExecution {

platform::Task<void> run(VoiceWorkflow workflow, WorkflowActionRunning& runner) {
    WorkflowSharing::validate(workflow);
    for (const WorkflowAction& action : workflow.actions) {
        co_await platform::checkCancellation();
        co_await runner.perform(action);
    }
}

} // namespace vellorquin::WorkflowExecution
