#pragma once

#include "app/library/transcript.h"

#include <ostream>

namespace vellorquin {

// How GoogleTest shows a history entry in a failed comparison (alone, or in a history or a list of them): its
// fields as the library file holds them, rather than the bytes of the value. Every test that compares entries
// includes this, directly or through its fixture, so that each prints them alike.
inline void PrintTo(const Transcript& entry, std::ostream* out) {
    *out << entry.toJson().dump();
}

} // namespace vellorquin
