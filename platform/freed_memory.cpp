#include "platform/freed_memory.h"

#include <fstream>
#include <malloc.h>
#include <unistd.h>

namespace platform::freed_memory {

void release() {
    malloc_trim(0);
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace platform::freed_memory
