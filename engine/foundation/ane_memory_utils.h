#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/neural/multi_array.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvenna {

// Multi-arrays in the layout the Neural Engine prefers: 64-byte aligned buffers whose size is a whole
// multiple of 64 bytes, and rows (the innermost dimension) padded to a multiple of 16 elements.
struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    // Compared by case; carries no message of its own.
    class ANEMemoryError : public Error {
    public:
        enum class Kind { allocationFailed, invalidShape, unsupportedDataType };

        explicit ANEMemoryError(Kind kind);
        Kind kind() const noexcept { return kind_; }
        friend bool operator==(const ANEMemoryError& a, const ANEMemoryError& b) {
            return a.kind_ == b.kind_;
        }

    private:
        Kind kind_;
    };

    // A new array with the strides of calculateOptimalStrides, over a buffer of max(64, bytes rounded up to
    // 64) bytes, cleared (padding included) when zeroClear is set. Throws ANEMemoryError allocationFailed
    // when the memory cannot be had, and platform::neural::ArrayError for a negative dimension.
    static platform::neural::MultiArrayPtr createAlignedArray(const platform::neural::Shape& shape,
                                                              platform::neural::ElementType dataType,
                                                              bool zeroClear);
    // Innermost stride 1, the next one the row length rounded up to 16, the outer ones products of that and
    // the dimensions in between: [2, 10] gives [16, 1], [3, 4, 20] gives [128, 32, 1].
    static platform::neural::Strides calculateOptimalStrides(const platform::neural::Shape& shape);
    static std::size_t getElementSize(platform::neural::ElementType dataType);

    // Copies between arrays of equal shapes and element types whose innermost strides are 1: one block when
    // the strides agree, else one row at a time. Other arrays are refused with platform::neural::ArrayError.
    static void strideAwareCopy(const platform::neural::MultiArray& from, platform::neural::MultiArray& to);

    // An array over source's memory starting offset elements in, with the given strides or those of
    // calculateOptimalStrides. Throws ANEMemoryError invalidShape when (offset + strides[0] x shape[0])
    // passes source's strides[0] x shape[0], and platform::neural::ArrayError for anything else that would
    // reach outside source's memory. The view keeps that memory alive.
    static platform::neural::MultiArrayPtr
    createZeroCopyView(platform::neural::MultiArray& source, std::int64_t offset,
                       const platform::neural::Shape& shape,
                       const std::optional<platform::neural::Strides>& strides);

    // A new, not cleared, aligned Float16 array of the same shape holding every element converted with
    // round-to-nearest-even (element by element through both arrays' strides). Throws ANEMemoryError
    // unsupportedDataType unless the source is Float32, and allocationFailed.
    static platform::neural::MultiArrayPtr convertToFloat16(const platform::neural::MultiArray& source);
};

// Touches the first and the last element so that the memory is paged in before a prediction.
void prefetchToNeuralEngine(const platform::neural::MultiArray& array);

} // namespace corvenna
