#pragma once

#include "platform/neural/element_type.h"

#include <cstddef>
#include <onnxruntime_cxx_api.h>
#include <optional>
#include <string>

// The process-wide pieces of ONNX Runtime that every model shares. Only the ONNX back end's sources include
// this header (and so the runtime's own); the rest of the code sees the layer's types only.
namespace platform::neural::onnx {

// The one environment of the process, made on first use and kept until the process ends (sessions may
// outlive any static object that could own it). The runtime's own log lines go to the system log.
Ort::Env& environment();

// Describes plain CPU memory, for tensors over arrays and scratch buffers.
const Ort::MemoryInfo& cpuMemory();

// The layer's element type that holds a runtime element type: Int64 is held as Int32. None for types the
// layer cannot hold (booleans, strings, 8-bit and unsigned integers, ...).
std::optional<ElementType> heldAs(ONNXTensorElementDataType type);
// Bytes per element of the runtime types heldAs() accepts.
std::size_t runtimeElementSize(ONNXTensorElementDataType type);
// The runtime type that matches a layer type exactly.
ONNXTensorElementDataType runtimeTypeOf(ElementType type);
// "float", "int64", "bool", ... as ONNX names them, for messages.
std::string runtimeTypeName(ONNXTensorElementDataType type);

// Whether a failure to create a session means that no runtime here can run the model (an operator or a
// format version it does not know), as opposed to a damaged or unreadable file.
bool meansUnsupportedModel(const Ort::Exception& error);

} // namespace platform::neural::onnx
