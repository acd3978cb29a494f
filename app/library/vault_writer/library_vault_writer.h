#pragma once

// The documents that library_vault_writer saves and the kill tests of the library vault recognise.

#include <string>

namespace vellorquin::vault_writer {

// Document number n: big enough that a kill often lands inside its write, and whole only as written.
inline std::string document(long long n) {
    return "{\"n\":" + std::to_string(n) + ",\"padding\":\"" + std::string(512 * 1024, 'x') + "\"}";
}

} // namespace vellorquin::vault_writer
