#pragma once

#include "platform/permission_probe.h"

namespace platform {

// The checks of this computer.
class SystemPermissionProbe final : public PermissionProbe {
public:
    PermissionStatus read() override;
};

} // namespace platform
