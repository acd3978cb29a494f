#pragma once

#include "platform/neural/feature_value.h"
#include "platform/neural/multi_array.h"
#include "platform/neural/onnx/onnx_runtime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Moving values between the layer's multi-arrays and the runtime's tensors, without a copy where the memory
// allows it.
namespace platform::neural::onnx {

// Memory one prediction borrows: dense copies of padded or converted inputs, and outputs the runtime writes
// before they are copied through a backing's strides. Each thread has one arena that its predictions reuse,
// so a steady run of predictions allocates nothing here after the first.
class ScratchArena {
public:
    // Blocks taken from the calling thread's arena, given back when the lease ends. Leases nest.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // At least `bytes` bytes (at least one), 64-byte aligned, valid while the lease lives.
        std::byte* take(std::size_t bytes);

    private:
        ScratchArena& arena_;
        std::size_t first_;
    };

private:
    struct AlignedFree {
        void operator()(std::byte* block) const;
    };
    struct Block {
        std::unique_ptr<std::byte[], AlignedFree> memory;
        std::size_t size = 0;
    };

    static ScratchArena& forThisThread();

    std::vector<Block> blocks_;
    std::size_t used_ = 0; // blocks handed out by the leases alive now
};

// A tensor over the array's own memory when the runtime can read it there (dense, of the runtime's element
// type); otherwise over a dense copy in scratch, converted to that type.
Ort::Value tensorFor(MultiArray& array, ONNXTensorElementDataType type, ScratchArena::Lease& scratch);
// A tensor of rank 0 in scratch holding the value, converted to the element type.
Ort::Value scalarTensor(std::int64_t value, ONNXTensorElementDataType type, ScratchArena::Lease& scratch);
Ort::Value scalarTensor(double value, ONNXTensorElementDataType type, ScratchArena::Lease& scratch);
// An uninitialised dense tensor in scratch, for an output the runtime writes.
Ort::Value scratchTensor(const Shape& shape, ONNXTensorElementDataType type, ScratchArena::Lease& scratch);
// A tensor over the array's memory, which must be dense and of the type's layer form (canWriteInPlace()).
Ort::Value tensorOver(MultiArray& array);
bool canWriteInPlace(const MultiArray& array, ONNXTensorElementDataType type);

// The tensor's shape, outermost first.
Shape shapeOf(const Ort::Value& tensor);
// Copies the tensor's elements into the array in linear order, converting to its element type (int64 is cut
// to the int32 range) and honouring its strides. The caller has checked that the counts agree.
void copyInto(const Ort::Value& tensor, MultiArray& destination);
// An output as the layer hands it out: a multi-array over the tensor's own memory (kept alive by the array)
// where the layer holds the element type as it is, a converted array for int64, a number for rank 0. The
// shape and type are the tensor's own, never the model's declaration, which a model may break. No value for
// an element type the layer cannot hold.
std::optional<FeatureValue> featureFrom(Ort::Value tensor);
// The tensor's element type.
ONNXTensorElementDataType elementTypeOf(const Ort::Value& tensor);

// `count` tensors, empty at first, in scratch memory: the runtime takes the inputs and outputs of a run as
// arrays. Releases whatever they hold when it ends.
class TensorList {
public:
    TensorList(std::size_t count, ScratchArena::Lease& scratch);
    ~TensorList();
    TensorList(const TensorList&) = delete;
    TensorList& operator=(const TensorList&) = delete;

    Ort::Value* data() { return values_; }
    std::size_t size() const { return count_; }
    Ort::Value& operator[](std::size_t index) { return values_[index]; }

private:
    Ort::Value* values_;
    std::size_t count_;
};

} // namespace platform::neural::onnx
