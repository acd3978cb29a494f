#include "platform/neural/onnx/onnx_runtime.h"

#include "platform/log_sinks.h"

#include <array>
#include <string_view>

namespace platform::neural::onnx {
namespace {

void logFromRuntime(void*, OrtLoggingLevel severity, const char*, const char*, const char* codeLocation,
                    const char* message) {
    using log_sinks::SystemLogType;
    SystemLogType type = SystemLogType::debug;
    switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE:
        type = SystemLogType::debug;
        break;
    case ORT_LOGGING_LEVEL_INFO:
        type = SystemLogType::info;
        break;
    case ORT_LOGGING_LEVEL_WARNING:
        type = SystemLogType::notice;
        break;
    case ORT_LOGGING_LEVEL_ERROR:
        type = SystemLogType::error;
        break;
    case ORT_LOGGING_LEVEL_FATAL:
        type = SystemLogType::fault;
        break;
    }
    log_sinks::writeSystemLog(type, "com.harrowmere", "ONNXRuntime",
                              std::string(message ? message : "") + " (" +
                                  (codeLocation ? codeLocation : "") + ")");
}

} // namespace

Ort::Env& environment() {
    static Ort::Env* const shared =
        new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "lumaret", logFromRuntime, nullptr);
    return *shared;
}

const Ort::MemoryInfo& cpuMemory() {
    static const Ort::MemoryInfo shared = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    return shared;
}

std::optional<ElementType> heldAs(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
        return ElementType::Float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        return ElementType::Float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
        return ElementType::Float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
        return ElementType::Int32;
    default:
        return std::nullopt;
    }
}

std::size_t runtimeElementSize(ONNXTensorElementDataType type) {
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
        return 8;
    const auto held = heldAs(type);
    return held ? elementSize(*held) : 0;
}

ONNXTensorElementDataType runtimeTypeOf(ElementType type) {
    switch (type) {
    case ElementType::Float16:
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
    case ElementType::Float64:
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    case ElementType::Int32:
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::Float32:
        break;
    }
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

std::string runtimeTypeName(ONNXTensorElementDataType type) {
    // Indexed by the runtime's enumeration, which follows ONNX's TensorProto.DataType.
    static constexpr std::array<std::string_view, 24> names{
        "undefined",      "float",      "uint8",          "int8",       "uint16",   "int16",
        "int32",          "int64",      "string",         "bool",       "float16",  "double",
        "uint32",         "uint64",     "complex64",      "complex128", "bfloat16", "float8e4m3fn",
        "float8e4m3fnuz", "float8e5m2", "float8e5m2fnuz", "uint4",      "int4",     "float4e2m1"};
    const auto index = static_cast<std::size_t>(type);
    return index < names.size() ? std::string(names[index]) : "type " + std::to_string(index);
}

bool meansUnsupportedModel(const Ort::Exception& error) {
    if (error.GetOrtErrorCode() == ORT_NOT_IMPLEMENTED)
        return true;
    const std::string_view message = error.what();
    for (const std::string_view sign : {"is not a registered function/op", "Unsupported model IR version"}) {
        if (message.find(sign) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace platform::neural::onnx
