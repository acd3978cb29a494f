#include "engine/foundation/ane_memory_utils.h"

#include <cstring>
#include <string>

namespace corvenna {

using platform::neural::ArrayError;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;
using platform::neural::Strides;

namespace {

// The extent the layout rule gives an array: strides[0] x shape[0] elements, 0 for the empty shape.
std::int64_t extent(const Shape& shape, const Strides& strides) {
    if (shape.empty() || strides.empty())
        return 0;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(strides[0], shape[0], &product)) {
        throw ArrayError("Multi-array shape " + platform::neural::describeShape(shape) + " is too large");
    }
    return product;
}

} // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Kind kind)
    : Error("The operation couldn’t be completed. (Corvenna.ANEMemoryUtils.ANEMemoryError error " +
            std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

MultiArrayPtr ANEMemoryUtils::createAlignedArray(const Shape& shape, ElementType dataType, bool zeroClear) {
    try {
        return MultiArray::make(shape, dataType, {.rowMultiple = aneTileSize, .zeroFill = zeroClear});
    } catch (const platform::neural::AllocationError&) {
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    }
}

Strides ANEMemoryUtils::calculateOptimalStrides(const Shape& shape) {
    return platform::neural::paddedStrides(shape, aneTileSize);
}

std::size_t ANEMemoryUtils::getElementSize(ElementType dataType) {
    return platform::neural::elementSize(dataType);
}

void ANEMemoryUtils::strideAwareCopy(const MultiArray& from, MultiArray& to) {
    if (from.shape().empty() && to.shape().empty())
        return;
    if (from.shape() != to.shape() || from.type() != to.type()) {
        throw ArrayError("A stride-aware copy needs arrays of one shape and element type, got " +
                         platform::neural::describeShape(from.shape()) + " and " +
                         platform::neural::describeShape(to.shape()));
    }
    if (from.strides().back() != 1 || to.strides().back() != 1) {
        throw ArrayError("A stride-aware copy needs rows of adjacent elements (innermost stride 1)");
    }
    if (from.strides() == to.strides()) {
        // One block, padding included, when both buffers hold the whole extent (a view may end earlier).
        const auto bytes =
            static_cast<std::size_t>(extent(from.shape(), from.strides())) * getElementSize(from.type());
        if (bytes <= from.bufferByteCount() && bytes <= to.bufferByteCount()) {
            std::memmove(to.rawData(), from.rawData(), bytes);
            return;
        }
    }
    platform::neural::copyElements(from, to); // row by row: rows are runs of the innermost dimension
}

MultiArrayPtr ANEMemoryUtils::createZeroCopyView(MultiArray& source, std::int64_t offset, const Shape& shape,
                                                 const std::optional<Strides>& strides) {
    Strides viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    const std::int64_t viewExtent = extent(shape, viewStrides);
    const std::int64_t sourceExtent = extent(source.shape(), source.strides());
    std::int64_t end = 0;
    if (__builtin_add_overflow(offset, viewExtent, &end) || end > sourceExtent) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    return MultiArray::view(source, offset, shape, std::move(viewStrides));
}

MultiArrayPtr ANEMemoryUtils::convertToFloat16(const MultiArray& source) {
    if (source.type() != ElementType::Float32)
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    auto result = createAlignedArray(source.shape(), ElementType::Float16, false);
    platform::neural::copyElements(source, *result);
    return result;
}

void prefetchToNeuralEngine(const MultiArray& array) {
    if (array.count() < 1)
        return;
    volatile double touched = array.value(0);
    touched = array.value(array.count() - 1);
    (void)touched;
}

} // namespace corvenna
