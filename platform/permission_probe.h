#pragma once

namespace platform {

// What the desktop lets the application use, in the four questions its permission card asks. On Linux none of
// them is a grant the user gives to one program; each says whether the service the feature needs is there:
//   microphone     the sound server answers (recording goes through it)
//   accessibility  an X11 display with the XTest extension is open to us (pasting into other programs)
//   speech         the on-device recogniser's English model is installed
//   screen         the sound server's default output has a monitor source (capturing other programs' sound)
// Each check returns quickly and never asks the user anything.
struct PermissionStatus {
    bool microphone = false;
    bool accessibility = false;
    bool speech = false;
    bool screen = false;

    friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Safe to call from any thread.
    virtual PermissionStatus read() = 0;
};

} // namespace platform
