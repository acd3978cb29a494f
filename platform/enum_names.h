#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Raw text values of an enumeration. Specialise with
//   template <> struct EnumNames<E> { static constexpr std::array<std::pair<E, std::string_view>, N>
//   names{...}; };
// to get toString/fromString and JSON coding as those texts.
template <class E> struct EnumNames;

template <class E>
concept NamedEnum = requires {
    EnumNames<E>::names;
};

template <NamedEnum E> std::string_view toString(E value) {
    for (const auto& [candidate, name] : EnumNames<E>::names) {
        if (candidate == value)
            return name;
    }
    return {};
}

// Exact, case-sensitive match of a raw value.
template <NamedEnum E> std::optional<E> fromString(std::string_view text) {
    for (const auto& [candidate, name] : EnumNames<E>::names) {
        if (name == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace platform
