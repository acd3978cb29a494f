#include "engine/synthesis/frontend/built_in_pattern.h"

#include <cstdio>
#include <cstdlib>

namespace corvenna {

platform::unicode::Regex builtInPattern(const char* pattern, platform::unicode::RegexOptions options) {
    platform::unicode::Regex regex(pattern, options);
    if (!regex.valid()) {
        std::fprintf(stderr, "A built-in pattern does not compile: %s\n", pattern);
        std::abort();
    }
    return regex;
}

} // namespace corvenna
