#pragma once

#include <cstdint>

namespace corvenna {

// One speech segment found by the FSMN detector, in whole milliseconds (multiples of 10) from the start.
struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

} // namespace corvenna
