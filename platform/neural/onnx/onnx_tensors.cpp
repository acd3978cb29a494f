#include "platform/neural/onnx/onnx_tensors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace platform::neural::onnx {
namespace {

constexpr std::size_t scratchAlignment = 64;

std::int64_t saturatingInt64(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9223372036854775807.0; // 2^63, the first double past the int64 range
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t saturatingInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A non-owning array over dense memory of the layer type `type`.
MultiArrayPtr arrayOver(void* data, const Shape& shape, ElementType type) {
    const auto bytes =
        std::max<std::size_t>(1, static_cast<std::size_t>(elementCount(shape)) * elementSize(type));
    return MultiArray::wrap(data, bytes, shape, type, contiguousStrides(shape), {});
}

Ort::Value tensorAt(void* data, std::size_t bytes, const Shape& shape, ONNXTensorElementDataType type) {
    return Ort::Value::CreateTensor(cpuMemory(), data, bytes, shape.data(), shape.size(), type);
}

} // namespace

void ScratchArena::AlignedFree::operator()(std::byte* block) const {
    ::operator delete[](block, std::align_val_t{scratchAlignment});
}

ScratchArena& ScratchArena::forThisThread() {
    thread_local ScratchArena arena;
    return arena;
}

ScratchArena::Lease::Lease() : arena_(forThisThread()), first_(arena_.used_) {}

ScratchArena::Lease::~Lease() {
    arena_.used_ = first_;
}

std::byte* ScratchArena::Lease::take(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    if (arena_.used_ == arena_.blocks_.size())
        arena_.blocks_.emplace_back();
    Block& block = arena_.blocks_[arena_.used_];
    if (block.size < bytes) {
        const std::size_t size = (bytes + scratchAlignment - 1) / scratchAlignment * scratchAlignment;
        block.memory.reset(
            static_cast<std::byte*>(::operator new[](size, std::align_val_t{scratchAlignment})));
        block.size = size;
    }
    ++arena_.used_;
    return block.memory.get();
}

bool canWriteInPlace(const MultiArray& array, ONNXTensorElementDataType type) {
    return array.isContiguous() && runtimeTypeOf(array.type()) == type;
}

Ort::Value tensorOver(MultiArray& array) {
    const auto bytes = static_cast<std::size_t>(array.count()) * elementSize(array.type());
    return tensorAt(array.rawData(), bytes, array.shape(), runtimeTypeOf(array.type()));
}

Ort::Value tensorFor(MultiArray& array, ONNXTensorElementDataType type, ScratchArena::Lease& scratch) {
    if (canWriteInPlace(array, type))
        return tensorOver(array);
    const std::size_t count = static_cast<std::size_t>(array.count());
    const std::size_t bytes = count * runtimeElementSize(type);
    std::byte* memory = scratch.take(bytes);
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        auto* values = reinterpret_cast<std::int64_t*>(memory);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = saturatingInt64(array.value(static_cast<std::int64_t>(i)));
    } else {
        copyElements(array, *arrayOver(memory, array.shape(), *heldAs(type)));
    }
    return tensorAt(memory, bytes, array.shape(), type);
}

Ort::Value scalarTensor(std::int64_t value, ONNXTensorElementDataType type, ScratchArena::Lease& scratch) {
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
        return scalarTensor(static_cast<double>(value), type, scratch);
    std::byte* memory = scratch.take(sizeof(std::int64_t));
    *reinterpret_cast<std::int64_t*>(memory) = value;
    return tensorAt(memory, sizeof(std::int64_t), {}, type);
}

Ort::Value scalarTensor(double value, ONNXTensorElementDataType type, ScratchArena::Lease& scratch) {
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
        return scalarTensor(saturatingInt64(value), type, scratch);
    std::byte* memory = scratch.take(runtimeElementSize(type));
    // A one-element array of the layer's type converts the value as every other copy does.
    const auto cell = arrayOver(memory, {1}, *heldAs(type));
    cell->setValue(0, value);
    return tensorAt(memory, runtimeElementSize(type), {}, type);
}

Ort::Value scratchTensor(const Shape& shape, ONNXTensorElementDataType type, ScratchArena::Lease& scratch) {
    const std::size_t bytes = static_cast<std::size_t>(elementCount(shape)) * runtimeElementSize(type);
    return tensorAt(scratch.take(bytes), bytes, shape, type);
}

Shape shapeOf(const Ort::Value& tensor) {
    return tensor.GetTensorTypeAndShapeInfo().GetShape();
}

void copyInto(const Ort::Value& tensor, MultiArray& destination) {
    const auto info = tensor.GetTensorTypeAndShapeInfo();
    const auto type = info.GetElementType();
    const Shape shape = info.GetShape();
    if (elementCount(shape) == 0)
        return;
    // The runtime hands out its outputs' memory as mutable; nothing here writes to it.
    void* data = const_cast<void*>(tensor.GetTensorRawData());
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        const auto* values = static_cast<const std::int64_t*>(data);
        for (std::int64_t i = 0; i < destination.count(); ++i)
            destination.setValue(i, saturatingInt32(values[i]));
        return;
    }
    copyElements(*arrayOver(data, shape, *heldAs(type)), destination);
}

ONNXTensorElementDataType elementTypeOf(const Ort::Value& tensor) {
    return tensor.GetTensorTypeAndShapeInfo().GetElementType();
}

std::optional<FeatureValue> featureFrom(Ort::Value tensor) {
    const auto info = tensor.GetTensorTypeAndShapeInfo();
    const auto type = info.GetElementType();
    Shape shape = info.GetShape();
    if (!heldAs(type))
        return std::nullopt;
    const ElementType held = *heldAs(type);
    if (shape.empty()) {
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
            return FeatureValue::fromInt64(*tensor.GetTensorData<std::int64_t>());
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32)
            return FeatureValue::fromInt64(*tensor.GetTensorData<std::int32_t>());
        const auto cell = arrayOver(tensor.GetTensorMutableRawData(), {1}, held);
        return FeatureValue::fromDouble(cell->value(0));
    }
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 || elementCount(shape) == 0) {
        auto array = MultiArray::make(shape, held);
        copyInto(tensor, *array);
        return FeatureValue(std::move(array));
    }
    void* data = tensor.GetTensorMutableRawData();
    const auto bytes = static_cast<std::size_t>(elementCount(shape)) * elementSize(held);
    Strides strides = contiguousStrides(shape);
    auto array = MultiArray::wrap(
        data, bytes, std::move(shape), held, std::move(strides),
        [value = static_cast<OrtValue*>(tensor)](void*) { Ort::GetApi().ReleaseValue(value); });
    tensor.release(); // the array owns the runtime's value now
    return FeatureValue(std::move(array));
}

TensorList::TensorList(std::size_t count, ScratchArena::Lease& scratch)
    : values_(reinterpret_cast<Ort::Value*>(scratch.take(count * sizeof(Ort::Value)))), count_(count) {
    for (std::size_t i = 0; i < count_; ++i)
        new (&values_[i]) Ort::Value(nullptr);
}

TensorList::~TensorList() {
    for (std::size_t i = 0; i < count_; ++i)
        values_[i].~Value();
}

} // namespace platform::neural::onnx
