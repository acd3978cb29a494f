// Built as C++23 (see platform/CMakeLists.txt): std::string::resize_and_overwrite is what grows a string
// without clearing it, and the rest of the code base is C++20.
#include "platform/uncleared_growth.h"

namespace platform {

void growUncleared(std::string& bytes, std::size_t size) {
    // The size asked for, not the length the operation is given: GCC 12 gives it the capacity it chose, which
    // may be larger.
    bytes.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

} // namespace platform
