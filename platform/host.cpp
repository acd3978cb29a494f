#include "platform/host.h"

#include <sched.h>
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

unsigned usableProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return onlineProcessorCount();
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

} // namespace platform::host
