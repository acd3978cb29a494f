#pragma once

#include "platform/permission_probe.h"

namespace platform {

// A probe for tests: answers with `status`, which the test changes as it goes.
class FixedPermissionProbe final : public PermissionProbe {
public:
    explicit FixedPermissionProbe(PermissionStatus initial = {}) : status(initial) {}
    PermissionStatus read() override {
        ++reads;
        return status;
    }

    PermissionStatus status;
    int reads = 0;
};

} // namespace platform
