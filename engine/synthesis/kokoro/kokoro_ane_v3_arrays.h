#pragma once

#include "engine/synthesis/kokoro/kokoro_ane_arrays.h"

// The bucketed pipeline converts its arrays exactly as the seven-stage chain does.
namespace corvenna {
namespace KokoroAneV3Arrays = KokoroAneArrays;
} // namespace corvenna
