#include "platform/host.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace platform::host {

std::optional<KernelIdentity> kernelIdentity() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return std::nullopt;
    return KernelIdentity{names.sysname, names.release, names.version, names.machine};
}

unsigned onlineProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

unsigned configuredProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

} // namespace platform::host
