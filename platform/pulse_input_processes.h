#pragma once

#include "platform/application_activity.h"
#include "platform/process_applications.h"

#include <functional>
#include <sys/types.h>
#include <vector>

namespace platform {

// The processes that take audio input now, by the sound server (PULSE_SERVER, or the user's own): the
// application.process.id of every recording stream that is not paused (corked) and records from an input
// rather than from a monitor of an output. Empty when the server cannot be reached.
std::vector<pid_t> pulseAudioInputProcesses();

// The desktop's activity: applications from the processes of /proc, audio input from the sound server.
class DesktopApplicationActivity final : public ApplicationActivity {
public:
    explicit DesktopApplicationActivity(
        ProcessApplications processes = ProcessApplications(),
        std::function<std::vector<pid_t>()> inputProcesses = pulseAudioInputProcesses)
        : processes_(std::move(processes)), inputProcesses_(std::move(inputProcesses)) {}

    std::vector<std::string> runningApplications() override;
    std::vector<std::string> applicationsTakingAudioInput() override;

private:
    ProcessApplications processes_;
    std::function<std::vector<pid_t>()> inputProcesses_;
};

} // namespace platform
