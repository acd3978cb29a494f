// Built as C++23 (see platform/CMakeLists.txt): std::string::resize_and_overwrite is what grows a string
// without clearing it, and the rest of the code base is C++20.
#include "platform/uncleared_growth.h"

namespace platform {

void growUncleared(std::string& bytes, std::size_t size) {
    bytes.resize_and_overwrite(size, [](char*, std::size_t length) { return length; });
}

} // namespace platform
