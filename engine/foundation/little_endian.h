#pragma once

#include <cstdint>
#include <string>

// Unsigned integers stored least significant byte first, as the engine's binary data files hold them; the
// same on any host.
namespace corvenna::little_endian {

// The value whose bytes begin at `at`; the caller makes sure that two or four bytes are there.
std::uint16_t read16(const void* at);
std::uint32_t read32(const void* at);

// Appends the four bytes of the value.
void append32(std::string& out, std::uint32_t value);

} // namespace corvenna::little_endian
