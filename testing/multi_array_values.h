#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <vector>

namespace testing_support {

// Every element of the array in logical order, as doubles, for comparing an array's contents in one check.
inline std::vector<double> valuesOf(const platform::neural::MultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i)
        values.push_back(array.value(i));
    return values;
}

} // namespace testing_support
