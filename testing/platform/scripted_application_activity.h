#pragma once

#include "platform/application_activity.h"

#include <string>
#include <vector>

namespace platform {

// Application activity for tests: the test sets what runs and what takes audio input.
class ScriptedApplicationActivity final : public ApplicationActivity {
public:
    std::vector<std::string> running;
    std::vector<std::string> input;
    int scans = 0;

    std::vector<std::string> runningApplications() override {
        ++scans;
        return running;
    }
    std::vector<std::string> applicationsTakingAudioInput() override { return input; }
};

} // namespace platform
