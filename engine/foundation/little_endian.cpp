#include "engine/foundation/little_endian.h"

namespace corvenna::little_endian {
namespace {

std::uint32_t byteAt(const void* at, int index) {
    return static_cast<const unsigned char*>(at)[index];
}

} // namespace

std::uint16_t read16(const void* at) {
    return static_cast<std::uint16_t>(byteAt(at, 0) | byteAt(at, 1) << 8);
}

std::uint32_t read32(const void* at) {
    return byteAt(at, 0) | byteAt(at, 1) << 8 | byteAt(at, 2) << 16 | byteAt(at, 3) << 24;
}

void append32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
}

} // namespace corvenna::little_endian
