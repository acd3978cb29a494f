#pragma once

#include "platform/neural/element_type.h"
#include "platform/neural/half.h"
#include "platform/neural/neural_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::neural {

using Shape = std::vector<std::int64_t>;   // dimensions, outermost first
using Strides = std::vector<std::int64_t>; // in elements, one per dimension

// Row-major strides without gaps: [2, 3, 4] gives [12, 4, 1].
Strides contiguousStrides(const Shape& shape);
// Row-major strides whose rows (the innermost dimension) are padded to a multiple of rowMultiple elements:
// [2, 10] with 16 gives [16, 1]. A one-dimensional shape gives [1]; an empty shape gives no strides.
Strides paddedStrides(const Shape& shape, std::int64_t rowMultiple);
// Number of elements of a shape; 0 for the empty shape. Throws ArrayError for a negative dimension and
// AllocationError when the count does not fit in 64 bits.
std::int64_t elementCount(const Shape& shape);
std::string describeShape(const Shape& shape); // "[1, 3, 4]"

struct ArrayAllocation {
    std::int64_t rowMultiple = 1; // pad the innermost dimension to a multiple of this many elements
    bool zeroFill = true;         // clear the whole buffer, padding included
};

// A strided n-dimensional array of one element type over a buffer it shares with its views.
//
// Arrays are handed around as std::shared_ptr<MultiArray>: a prediction's outputs can become the next
// prediction's inputs, or a view can look into part of a buffer, without copying. The buffer lives until the
// last array over it is gone. Every constructor checks that each element it can address lies inside the
// buffer, so no index that passes the array's own checks can reach outside it.
//
// Element access by linear index walks the shape in row-major order and honours the strides, so index i
// means the same element whatever the memory layout. An array of rank 0 holds no elements.
//
// Arrays are not synchronised: readers and writers of one array on several threads must take turns.
class MultiArray : public std::enable_shared_from_this<MultiArray> {
    struct Passkey {};

public:
    // A new buffer, 64-byte aligned, whose size is a whole multiple of 64 bytes and at least 64 bytes.
    static std::shared_ptr<MultiArray> make(Shape shape, ElementType type, ArrayAllocation allocation = {});
    // An array over memory owned elsewhere. The deleter (may be empty) runs exactly once, when the last array
    // over the memory is gone; it must not throw. byteCount is the size of the memory from data on. When the
    // arguments are refused (ArrayError), the deleter is not run and the memory stays the caller's.
    static std::shared_ptr<MultiArray> wrap(void* data, std::size_t byteCount, Shape shape, ElementType type,
                                            Strides strides, std::function<void(void*)> deleter);
    // An array over the same buffer as base, starting elementOffset elements after base's first element (in
    // storage order), with its own shape and strides (contiguous when none are given). It keeps the buffer
    // alive.
    static std::shared_ptr<MultiArray> view(MultiArray& base, std::int64_t elementOffset, Shape shape);
    static std::shared_ptr<MultiArray> view(MultiArray& base, std::int64_t elementOffset, Shape shape,
                                            Strides strides);

    MultiArray(Passkey, std::shared_ptr<void> buffer, std::byte* first, std::size_t bytesFromFirst,
               Shape shape, ElementType type, Strides strides);
    MultiArray(const MultiArray&) = delete;
    MultiArray& operator=(const MultiArray&) = delete;

    ElementType type() const { return type_; }
    const Shape& shape() const { return shape_; }
    const Strides& strides() const { return strides_; }
    std::size_t rank() const { return shape_.size(); }
    std::int64_t count() const { return count_; }
    // True when the elements lie in row-major order without gaps (dimensions of size 1 may have any stride).
    bool isContiguous() const { return contiguous_; }
    // Bytes of memory available from the first element to the end of the buffer.
    std::size_t bufferByteCount() const { return bytesFromFirst_; }
    bool sharesBufferWith(const MultiArray& other) const { return buffer_ == other.buffer_; }

    void* rawData() { return first_; }
    const void* rawData() const { return first_; }
    // The first element, typed. Throws ArrayError when T is not the array's element type.
    template <Element T> T* data() {
        requireType(ElementTypeOf<T>::value);
        return reinterpret_cast<T*>(first_);
    }
    template <Element T> const T* data() const {
        requireType(ElementTypeOf<T>::value);
        return reinterpret_cast<const T*>(first_);
    }

    // Storage offset, in elements from the first one, of an element. Throws ArrayError when out of range.
    std::int64_t offsetOf(std::int64_t linearIndex) const;
    std::int64_t offsetAt(std::span<const std::int64_t> index) const;
    std::int64_t offsetAt(std::initializer_list<std::int64_t> index) const {
        return offsetAt(std::span<const std::int64_t>(index.begin(), index.size()));
    }

    // One element as a number. Setting converts as copyElements does (see below).
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    double valueAt(std::span<const std::int64_t> index) const;
    double valueAt(std::initializer_list<std::int64_t> index) const {
        return valueAt(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    void setValueAt(std::span<const std::int64_t> index, double value);
    void setValueAt(std::initializer_list<std::int64_t> index, double value) {
        setValueAt(std::span<const std::int64_t>(index.begin(), index.size()), value);
    }

private:
    std::shared_ptr<MultiArray> validated();
    void requireType(ElementType expected) const;

    std::shared_ptr<void> buffer_;
    std::byte* first_;
    std::size_t bytesFromFirst_;
    Shape shape_;
    Strides strides_;
    ElementType type_;
    std::int64_t count_;
    bool contiguous_;
};

using MultiArrayPtr = std::shared_ptr<MultiArray>;

// Sets every element to value, converted to the element type.
void fill(MultiArray& array, double value);

// Copies the first destination.count() elements of source, in linear order, into destination, converting
// between element types: to Float16 with round-to-nearest-even; to Int32 by truncation toward zero, with NaN
// giving 0 and values beyond the range giving its nearest end. Throws ArrayError when source has fewer
// elements than destination. Arrays that share memory are copied as if through a temporary.
void copyElements(const MultiArray& source, MultiArray& destination);

// A new contiguous array with source's shape, element type and values.
MultiArrayPtr copyOf(const MultiArray& source);

// All elements in linear order as 32-bit floats.
std::vector<float> floatValues(const MultiArray& array);
// The first `count` elements in linear order as 32-bit floats. Throws ArrayError when the array holds fewer.
std::vector<float> floatValues(const MultiArray& array, std::int64_t count);

// All elements of an array in linear order as 32-bit floats, read where they lie when the array is Float32
// without gaps (the view then keeps the array alive), else converted once into a buffer of its own. For
// outputs that are only read: a prediction's float output needs no copy.
class FloatView {
public:
    explicit FloatView(MultiArrayPtr array);
    // Moving keeps the values where they are; a copy would point into the original.
    FloatView(FloatView&&) = default;
    FloatView& operator=(FloatView&&) = default;
    FloatView(const FloatView&) = delete;
    FloatView& operator=(const FloatView&) = delete;

    std::span<const float> values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    const float& operator[](std::size_t index) const { return values_[index]; }

private:
    MultiArrayPtr array_;
    std::vector<float> converted_;
    std::span<const float> values_;
};

} // namespace platform::neural
