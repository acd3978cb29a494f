#include "platform/core_dumps.h"

#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform::core_dumps {
namespace {

// What the process allowed before it was kept out; none while it is not.
struct Before {
    rlimit limit{};
    int dumpable = 1;
};

std::mutex mutex;
std::optional<Before> before;

} // namespace

void keepOut(bool out) {
    const std::lock_guard lock(mutex);
    if (out == before.has_value())
        return;
    if (out) {
        Before was;
        if (::getrlimit(RLIMIT_CORE, &was.limit) != 0)
            was.limit = {RLIM_INFINITY, RLIM_INFINITY};
        was.dumpable = ::prctl(PR_GET_DUMPABLE);
        // Only the soft limit: the hard one stays, so that the soft one can go back up.
        const rlimit none{0, was.limit.rlim_max};
        ::setrlimit(RLIMIT_CORE, &none);
        ::prctl(PR_SET_DUMPABLE, 0);
        before = was;
        return;
    }
    if (before->dumpable == 1) // 2 (dumped for root only) cannot be set again; it stays out
        ::prctl(PR_SET_DUMPABLE, 1);
    ::setrlimit(RLIMIT_CORE, &before->limit);
    before.reset();
}

bool allowed() {
    rlimit limit{};
    return ::prctl(PR_GET_DUMPABLE) > 0 && ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur > 0;
}

} // namespace platform::core_dumps
