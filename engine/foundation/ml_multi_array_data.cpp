#include "engine/foundation/ml_multi_array_data.h"

#include <cstring>

namespace corvenna {

void resetData(platform::neural::MultiArray& array, double value) {
    if (array.isContiguous() && value == 0) {
        std::memset(array.rawData(), 0,
                    static_cast<std::size_t>(array.count()) * platform::neural::elementSize(array.type()));
        return;
    }
    platform::neural::fill(array, value);
}

void copyData(platform::neural::MultiArray& receiver, const platform::neural::MultiArray& source) {
    // copyElements moves the block in one go when the layouts agree and has no gaps.
    platform::neural::copyElements(source, receiver);
}

} // namespace corvenna
