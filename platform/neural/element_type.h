#pragma once

#include "platform/enum_names.h"
#include "platform/neural/half.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::neural {

// Element types of multi-arrays. The values are the numeric type codes that the engines' messages quote.
enum class ElementType : std::int32_t {
    Float16 = 65552,
    Float32 = 65568,
    Float64 = 65600,
    Int32 = 131104,
};

constexpr std::int32_t typeCode(ElementType type) {
    return static_cast<std::int32_t>(type);
}
std::optional<ElementType> elementTypeFromCode(std::int64_t code);

// Bytes per element: 2, 4, 8 and 4.
constexpr std::size_t elementSize(ElementType type) {
    switch (type) {
    case ElementType::Float16:
        return 2;
    case ElementType::Float64:
        return 8;
    case ElementType::Float32:
    case ElementType::Int32:
        return 4;
    }
    return 4;
}

// The C++ type that holds one element of each element type.
template <class T> struct ElementTypeOf;
template <> struct ElementTypeOf<Half> { static constexpr ElementType value = ElementType::Float16; };
template <> struct ElementTypeOf<float> { static constexpr ElementType value = ElementType::Float32; };
template <> struct ElementTypeOf<double> { static constexpr ElementType value = ElementType::Float64; };
template <> struct ElementTypeOf<std::int32_t> { static constexpr ElementType value = ElementType::Int32; };

template <class T>
concept Element = requires {
    ElementTypeOf<T>::value;
};

// Calls body(T{}) with the element's C++ type, so that one template serves all four types.
template <class Body> decltype(auto) visitElementType(ElementType type, Body&& body) {
    switch (type) {
    case ElementType::Float16:
        return body(Half{});
    case ElementType::Float64:
        return body(double{});
    case ElementType::Int32:
        return body(std::int32_t{});
    case ElementType::Float32:
        break;
    }
    return body(float{});
}

} // namespace platform::neural

template <> struct platform::EnumNames<platform::neural::ElementType> {
    static constexpr std::array<std::pair<platform::neural::ElementType, std::string_view>, 4> names{{
        {platform::neural::ElementType::Float16, "Float16"},
        {platform::neural::ElementType::Float32, "Float32"},
        {platform::neural::ElementType::Float64, "Float64"},
        {platform::neural::ElementType::Int32, "Int32"},
    }};
};
