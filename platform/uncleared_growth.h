#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Makes `bytes` `size` bytes long, keeping the bytes it holds, without writing the bytes it adds: they hold
// any values until they are written. For a large buffer that a read or a decryption fills right away, which
// would otherwise be cleared first only to be overwritten (a pass over all its memory for nothing).
void growUncleared(std::string& bytes, std::size_t size);

} // namespace platform
