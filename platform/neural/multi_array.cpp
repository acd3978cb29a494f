#include "platform/neural/multi_array.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <type_traits>
#include <utility>

namespace platform::neural {
namespace {

constexpr std::size_t bufferAlignment = 64;
// Zero-filled buffers from this size on are fresh pages of their own (page-aligned, so 64-aligned too).
constexpr std::size_t kFreshPagesFrom = std::size_t{1} << 20;

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b, const Shape& shape) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        throw AllocationError("Multi-array shape " + describeShape(shape) + " is too large");
    }
    return product;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b, const Shape& shape) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        throw AllocationError("Multi-array shape " + describeShape(shape) + " is too large");
    }
    return sum;
}

void requireDimensions(const Shape& shape) {
    for (const std::int64_t dimension : shape) {
        if (dimension < 0)
            throw ArrayError("Multi-array shape " + describeShape(shape) + " has a negative dimension");
    }
}

std::int32_t saturatingInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

template <class To, class From> To convertElement(From value) {
    if constexpr (std::is_same_v<To, From>) {
        return value;
    } else if constexpr (std::is_same_v<From, Half>) {
        return convertElement<To>(toFloat(value));
    } else if constexpr (std::is_same_v<To, Half>) {
        if constexpr (std::is_same_v<From, float>) {
            return toHalf(value);
        } else {
            return toHalf(static_cast<double>(value)); // int32 is exact in double: one rounding only
        }
    } else if constexpr (std::is_same_v<To, std::int32_t>) {
        return saturatingInt32(static_cast<double>(value));
    } else {
        return static_cast<To>(value);
    }
}

// n elements from a row with stride sourceStride to a row with stride destinationStride.
template <class From, class To>
void convertRow(const From* source, std::int64_t sourceStride, To* destination,
                std::int64_t destinationStride, std::int64_t n) {
    const bool dense = sourceStride == 1 && destinationStride == 1;
    if constexpr (std::is_same_v<From, To>) {
        if (dense) {
            std::memmove(destination, source, static_cast<std::size_t>(n) * sizeof(To));
            return;
        }
    } else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, Half>) {
        if (dense) {
            toHalf(std::span(source, static_cast<std::size_t>(n)),
                   std::span(destination, static_cast<std::size_t>(n)));
            return;
        }
    } else if constexpr (std::is_same_v<From, Half> && std::is_same_v<To, float>) {
        if (dense) {
            toFloat(std::span(source, static_cast<std::size_t>(n)),
                    std::span(destination, static_cast<std::size_t>(n)));
            return;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) {
        destination[i * destinationStride] = convertElement<To>(source[i * sourceStride]);
    }
}

// Walks an array's elements in linear order a run at a time; a run is a stretch of one innermost row.
// A contiguous array is walked as one row.
class Cursor {
public:
    explicit Cursor(const MultiArray& array) {
        if (array.isContiguous()) {
            flatShape_ = array.count();
            shape_ = std::span<const std::int64_t>(&flatShape_, 1);
            strides_ = std::span<const std::int64_t>(&flatStride_, 1);
        } else {
            shape_ = array.shape();
            strides_ = array.strides();
        }
        if (shape_.size() > small_.size())
            large_.assign(shape_.size(), 0);
        index_ = large_.empty() ? small_.data() : large_.data();
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    std::int64_t offset() const { return offset_; }
    std::int64_t runLength() const { return shape_.back() - index_[last()]; }
    std::int64_t runStride() const { return strides_.back(); }

    void advance(std::int64_t n) {
        const std::size_t inner = last();
        index_[inner] += n;
        offset_ += n * strides_[inner];
        if (index_[inner] < shape_[inner])
            return;
        offset_ -= index_[inner] * strides_[inner];
        index_[inner] = 0;
        for (std::size_t i = inner; i-- > 0;) {
            if (++index_[i] < shape_[i]) {
                offset_ += strides_[i];
                return;
            }
            offset_ -= (shape_[i] - 1) * strides_[i];
            index_[i] = 0;
        }
    }

private:
    std::size_t last() const { return shape_.size() - 1; }

    std::int64_t flatShape_ = 0;
    std::int64_t flatStride_ = 1;
    std::span<const std::int64_t> shape_;
    std::span<const std::int64_t> strides_;
    std::array<std::int64_t, 8> small_{};
    std::vector<std::int64_t> large_;
    std::int64_t* index_ = nullptr;
    std::int64_t offset_ = 0;
};

template <class From, class To> void copyTyped(const MultiArray& source, MultiArray& destination) {
    const From* from = static_cast<const From*>(source.rawData());
    To* to = static_cast<To*>(destination.rawData());
    Cursor read(source);
    Cursor write(destination);
    for (std::int64_t remaining = destination.count(); remaining > 0;) {
        const std::int64_t n = std::min({remaining, read.runLength(), write.runLength()});
        convertRow(from + read.offset(), read.runStride(), to + write.offset(), write.runStride(), n);
        read.advance(n);
        write.advance(n);
        remaining -= n;
    }
}

std::int64_t reachInElements(const Shape& shape, const Strides& strides) {
    std::int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        last = checkedAdd(last, checkedMultiply(shape[i] - 1, strides[i], shape), shape);
    }
    return checkedAdd(last, 1, shape);
}

bool rangesOverlap(const MultiArray& a, const MultiArray& b) {
    const auto* aFirst = static_cast<const std::byte*>(a.rawData());
    const auto* bFirst = static_cast<const std::byte*>(b.rawData());
    const auto aEnd =
        aFirst + static_cast<std::size_t>(reachInElements(a.shape(), a.strides())) * elementSize(a.type());
    const auto bEnd =
        bFirst + static_cast<std::size_t>(reachInElements(b.shape(), b.strides())) * elementSize(b.type());
    return aFirst < bEnd && bFirst < aEnd;
}

} // namespace

Strides contiguousStrides(const Shape& shape) {
    return paddedStrides(shape, 1);
}

Strides paddedStrides(const Shape& shape, std::int64_t rowMultiple) {
    if (rowMultiple < 1)
        throw ArrayError("Row padding must be at least 1 element, got " + std::to_string(rowMultiple));
    requireDimensions(shape);
    Strides strides(shape.size(), 1);
    if (shape.size() < 2)
        return strides;
    const std::int64_t rowLength = shape.back();
    const std::int64_t padded =
        checkedMultiply((checkedAdd(rowLength, rowMultiple - 1, shape)) / rowMultiple, rowMultiple, shape);
    std::int64_t stride = padded;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        strides[i] = stride;
        stride = checkedMultiply(stride, shape[i], shape);
    }
    return strides;
}

std::int64_t elementCount(const Shape& shape) {
    requireDimensions(shape);
    if (shape.empty())
        return 0;
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape)
        count = checkedMultiply(count, dimension, shape);
    return count;
}

std::string describeShape(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

MultiArray::MultiArray(Passkey, std::shared_ptr<void> buffer, std::byte* first, std::size_t bytesFromFirst,
                       Shape shape, ElementType type, Strides strides)
    : buffer_(std::move(buffer)), first_(first), bytesFromFirst_(bytesFromFirst), shape_(std::move(shape)),
      strides_(std::move(strides)), type_(type), count_(0), contiguous_(true) {}

std::shared_ptr<MultiArray> MultiArray::make(Shape shape, ElementType type, ArrayAllocation allocation) {
    Strides strides = paddedStrides(shape, allocation.rowMultiple);
    const std::int64_t storage = shape.empty() ? 0 : checkedMultiply(strides[0], shape[0], shape);
    const std::int64_t bytes = checkedMultiply(storage, static_cast<std::int64_t>(elementSize(type)), shape);
    const std::int64_t rounded =
        std::max<std::int64_t>(bufferAlignment, checkedAdd(bytes, bufferAlignment - 1, shape) / 64 * 64);
    const auto size = static_cast<std::size_t>(rounded);
    void* memory = nullptr;
    std::shared_ptr<void> buffer;
    if (allocation.zeroFill && size >= kFreshPagesFrom) {
        // Fresh anonymous pages read as zeros and are only touched by the first write: no second pass over
        // them, as a state's caches (hundreds of megabytes) are mostly written over at once.
        memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            memory = nullptr;
        else
            buffer = std::shared_ptr<void>(memory, [size](void* pages) { ::munmap(pages, size); });
    } else {
        memory = std::aligned_alloc(bufferAlignment, size);
        if (memory != nullptr)
            buffer = std::shared_ptr<void>(memory, std::free);
        if (memory != nullptr && allocation.zeroFill)
            std::memset(memory, 0, size);
    }
    if (memory == nullptr) {
        throw AllocationError("Could not allocate " + std::to_string(rounded) +
                              " bytes for a multi-array of shape " + describeShape(shape));
    }
    return std::make_shared<MultiArray>(Passkey{}, std::move(buffer), static_cast<std::byte*>(memory),
                                        static_cast<std::size_t>(rounded), std::move(shape), type,
                                        std::move(strides))
        ->validated();
}

std::shared_ptr<MultiArray> MultiArray::wrap(void* data, std::size_t byteCount, Shape shape, ElementType type,
                                             Strides strides, std::function<void(void*)> deleter) {
    if (data == nullptr && byteCount > 0)
        throw ArrayError("Multi-array memory is null but has a size");
    if (reinterpret_cast<std::uintptr_t>(data) % elementSize(type) != 0) {
        throw ArrayError("Multi-array memory is not aligned for " + std::string(toString(type)) +
                         " elements");
    }
    auto array = std::make_shared<MultiArray>(Passkey{}, nullptr, static_cast<std::byte*>(data), byteCount,
                                              std::move(shape), type, std::move(strides));
    array->validated();
    array->buffer_ = std::shared_ptr<void>(data, [deleter = std::move(deleter)](void* memory) {
        if (deleter)
            deleter(memory);
    });
    return array;
}

std::shared_ptr<MultiArray> MultiArray::view(MultiArray& base, std::int64_t elementOffset, Shape shape) {
    Strides strides = contiguousStrides(shape);
    return view(base, elementOffset, std::move(shape), std::move(strides));
}

std::shared_ptr<MultiArray> MultiArray::view(MultiArray& base, std::int64_t elementOffset, Shape shape,
                                             Strides strides) {
    const auto size = static_cast<std::int64_t>(elementSize(base.type_));
    if (elementOffset < 0 || elementOffset > static_cast<std::int64_t>(base.bytesFromFirst_) / size) {
        throw ArrayError("Multi-array view offset " + std::to_string(elementOffset) +
                         " lies outside its source");
    }
    const auto skipped = static_cast<std::size_t>(elementOffset * size);
    return std::make_shared<MultiArray>(Passkey{}, base.buffer_, base.first_ + skipped,
                                        base.bytesFromFirst_ - skipped, std::move(shape), base.type_,
                                        std::move(strides))
        ->validated();
}

std::shared_ptr<MultiArray> MultiArray::validated() {
    if (strides_.size() != shape_.size()) {
        throw ArrayError("Multi-array shape " + describeShape(shape_) + " has " +
                         std::to_string(strides_.size()) + " strides");
    }
    count_ = elementCount(shape_);
    for (const std::int64_t stride : strides_) {
        if (stride < 0)
            throw ArrayError("Multi-array strides " + describeShape(strides_) + " have a negative stride");
    }
    if (count_ > 0) {
        const std::int64_t reach = reachInElements(shape_, strides_);
        const auto available = static_cast<std::int64_t>(bytesFromFirst_ / elementSize(type_));
        if (reach > available) {
            throw ArrayError("Multi-array of shape " + describeShape(shape_) + " with strides " +
                             describeShape(strides_) + " reaches " + std::to_string(reach) +
                             " elements but only " + std::to_string(available) + " are available");
        }
    }
    contiguous_ = true;
    std::int64_t expected = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != expected)
            contiguous_ = false;
        expected *= shape_[i];
    }
    return shared_from_this();
}

void MultiArray::requireType(ElementType expected) const {
    if (type_ != expected) {
        throw ArrayError("Multi-array holds " + std::string(toString(type_)) + " elements, not " +
                         std::string(toString(expected)));
    }
}

std::int64_t MultiArray::offsetOf(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw ArrayError("Index " + std::to_string(linearIndex) + " is outside a multi-array of " +
                         std::to_string(count_) + " elements");
    }
    if (contiguous_)
        return linearIndex;
    std::int64_t offset = 0;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        offset += (linearIndex % shape_[i]) * strides_[i];
        linearIndex /= shape_[i];
    }
    return offset;
}

std::int64_t MultiArray::offsetAt(std::span<const std::int64_t> index) const {
    bool inside = index.size() == shape_.size() && count_ > 0;
    std::int64_t offset = 0;
    for (std::size_t i = 0; inside && i < index.size(); ++i) {
        inside = index[i] >= 0 && index[i] < shape_[i];
        offset += index[i] * strides_[i];
    }
    if (!inside) {
        throw ArrayError("Index " + describeShape(Shape(index.begin(), index.end())) +
                         " is outside a multi-array of shape " + describeShape(shape_));
    }
    return offset;
}

double MultiArray::value(std::int64_t linearIndex) const {
    const std::int64_t offset = offsetOf(linearIndex);
    return visitElementType(type_, [&]<class T>(T) {
        return convertElement<double>(reinterpret_cast<const T*>(first_)[offset]);
    });
}

void MultiArray::setValue(std::int64_t linearIndex, double value) {
    const std::int64_t offset = offsetOf(linearIndex);
    visitElementType(type_,
                     [&]<class T>(T) { reinterpret_cast<T*>(first_)[offset] = convertElement<T>(value); });
}

double MultiArray::valueAt(std::span<const std::int64_t> index) const {
    const std::int64_t offset = offsetAt(index);
    return visitElementType(type_, [&]<class T>(T) {
        return convertElement<double>(reinterpret_cast<const T*>(first_)[offset]);
    });
}

void MultiArray::setValueAt(std::span<const std::int64_t> index, double value) {
    const std::int64_t offset = offsetAt(index);
    visitElementType(type_,
                     [&]<class T>(T) { reinterpret_cast<T*>(first_)[offset] = convertElement<T>(value); });
}

void fill(MultiArray& array, double value) {
    if (array.count() == 0)
        return;
    visitElementType(array.type(), [&]<class T>(T) {
        const T element = convertElement<T>(value);
        T* data = static_cast<T*>(array.rawData());
        Cursor cursor(array);
        for (std::int64_t remaining = array.count(); remaining > 0;) {
            const std::int64_t n = std::min(remaining, cursor.runLength());
            const std::int64_t stride = cursor.runStride();
            T* row = data + cursor.offset();
            if (stride == 1) {
                std::fill_n(row, n, element);
            } else {
                for (std::int64_t i = 0; i < n; ++i)
                    row[i * stride] = element;
            }
            cursor.advance(n);
            remaining -= n;
        }
    });
}

void copyElements(const MultiArray& source, MultiArray& destination) {
    if (source.count() < destination.count()) {
        throw ArrayError("Cannot copy a multi-array of " + std::to_string(source.count()) +
                         " elements into one of " + std::to_string(destination.count()));
    }
    if (destination.count() == 0 || &source == &destination)
        return;
    if (source.sharesBufferWith(destination) && rangesOverlap(source, destination)) {
        copyElements(*copyOf(source), destination);
        return;
    }
    visitElementType(source.type(), [&]<class From>(From) {
        visitElementType(destination.type(), [&]<class To>(To) { copyTyped<From, To>(source, destination); });
    });
}

MultiArrayPtr copyOf(const MultiArray& source) {
    auto copy = MultiArray::make(source.shape(), source.type(), {.rowMultiple = 1, .zeroFill = false});
    copyElements(source, *copy);
    return copy;
}

std::vector<float> floatValues(const MultiArray& array) {
    return floatValues(array, array.count());
}

std::vector<float> floatValues(const MultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    const auto out = MultiArray::wrap(values.data(), values.size() * sizeof(float),
                                      Shape{static_cast<std::int64_t>(values.size())}, ElementType::Float32,
                                      Strides{1}, {});
    copyElements(array, *out);
    return values;
}

FloatView::FloatView(MultiArrayPtr array) : array_(std::move(array)) {
    if (!array_)
        throw ArrayError("A float view needs an array");
    if (array_->type() == ElementType::Float32 && array_->isContiguous()) {
        values_ = std::span(array_->data<float>(), static_cast<std::size_t>(array_->count()));
    } else {
        converted_ = floatValues(*array_);
        values_ = converted_;
        array_.reset();
    }
}

} // namespace platform::neural
