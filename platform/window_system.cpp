#include "platform/window_system.h"

#include <algorithm>
#include <utility>

namespace platform {

std::vector<Monitor> inDisplayOrder(std::vector<Monitor> monitors) {
    std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary)
            return a.primary;
        return std::pair(a.frame.x, a.frame.y) < std::pair(b.frame.x, b.frame.y);
    });
    return monitors;
}

} // namespace platform
