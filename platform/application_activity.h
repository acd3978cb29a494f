#pragma once

#include <string>
#include <vector>

namespace platform {

// Which applications run, and which of them take audio input, named by their desktop-file IDs
// ("us.zoom.Zoom"). Main thread only.
class ApplicationActivity {
public:
    virtual ~ApplicationActivity() = default;

    // The applications of the running processes, one entry per process (an ID may repeat); processes that no
    // application owns are left out.
    virtual std::vector<std::string> runningApplications() = 0;
    // The applications of the processes that take audio input now; empty when that cannot be told.
    virtual std::vector<std::string> applicationsTakingAudioInput() = 0;
};

} // namespace platform
