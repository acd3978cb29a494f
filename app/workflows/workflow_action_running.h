#pragma once

#include "app/library/voice_workflow.h"
#include "platform/task.h"

namespace vellorquin {

// Performs the desktop actions of voice workflows; the application's runner is SystemWorkflowRunner.
class WorkflowActionRunning {
public:
    virtual ~WorkflowActionRunning() = default;

    // Throws a message error.
    virtual platform::Task<void> perform(WorkflowAction action) = 0;
};

} // namespace vellorquin
