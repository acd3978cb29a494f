#pragma once

#include "platform/date.h"
#include "platform/enum_names.h"
#include "platform/error.h"
#include "platform/uuid.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// Objects keep their keys sorted (std::map), which is the order every file of the system is written in.
using Json = nlohmann::json;

struct JsonStyle {
    bool pretty = false;
    bool escapeSlashes = true; // "/" written as "\/", as the platform's JSON encoder does
};

// Writes JSON text: keys sorted, whole numbers without a fraction ("2"), other numbers in the shortest form
// that reads back to the same value. Throws Error for a non-finite number or text that is not UTF-8, rather
// than writing something that cannot be read back.
std::string writeJson(const Json& value, JsonStyle style = {});
// The same, appended to `out`: for a text that belongs after other bytes in one buffer.
void appendJson(std::string& out, const Json& value, JsonStyle style = {});

// Parses JSON text; throws JsonDecodeError with the parser's message when it is not valid JSON.
Json parseJson(std::string_view text);

// A present value of the wrong shape. The message names where in the document it was found.
class JsonDecodeError : public Error {
public:
    using Error::Error;
};

[[noreturn]] void throwDecodeError(std::string_view path, std::string_view expected);

// Types with their own coding provide `static T fromJson(const Json&, std::string_view path)` and
// `Json toJson() const`.
template <class T>
concept JsonObjectType = requires(const Json& j, std::string_view path, const T& value) {
    { T::fromJson(j, path) } -> std::same_as<T>;
    { value.toJson() } -> std::convertible_to<Json>;
};

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// Decodes one present (non-null) value as T. No coercion between JSON types: a boolean is never a number,
// a text is never a number; an integer field accepts only numbers that are whole and in range.
template <class T> T decodeJson(const Json& j, std::string_view path);

template <class T> Json encodeJson(const T& value);

std::string joinPath(std::string_view parent, std::string_view key);
std::string indexPath(std::string_view parent, std::size_t index);

// Reads the fields of one JSON object. A missing key and a null are the same: absent.
class JsonObjectReader {
public:
    JsonObjectReader(const Json& object, std::string_view path);

    bool has(std::string_view key) const;

    template <class T> std::optional<T> optional(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr)
            return std::nullopt;
        return decodeJson<T>(*v, joinPath(path_, key));
    }

    template <class T> T required(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr)
            throwDecodeError(joinPath(path_, key), "a value (the key is required)");
        return decodeJson<T>(*v, joinPath(path_, key));
    }

    template <class T> T value(std::string_view key, T fallback) const {
        auto v = optional<T>(key);
        return v ? std::move(*v) : std::move(fallback);
    }

    const std::string& path() const { return path_; }

private:
    const Json* find(std::string_view key) const;

    const Json& object_;
    std::string path_;
};

namespace json_detail {
bool decodeBool(const Json& j, std::string_view path);
std::int64_t decodeInteger(const Json& j, std::string_view path, std::int64_t min, std::int64_t max);
std::uint64_t decodeUnsigned(const Json& j, std::string_view path, std::uint64_t max);
double decodeDouble(const Json& j, std::string_view path);
std::string decodeString(const Json& j, std::string_view path);
Uuid decodeUuid(const Json& j, std::string_view path);
} // namespace json_detail

template <class T> T decodeJson(const Json& j, std::string_view path) {
    if constexpr (std::is_same_v<T, bool>) {
        return json_detail::decodeBool(j, path);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<T>(json_detail::decodeInteger(j, path, std::numeric_limits<T>::min(),
                                                         std::numeric_limits<T>::max()));
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return static_cast<T>(json_detail::decodeUnsigned(j, path, std::numeric_limits<T>::max()));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(json_detail::decodeDouble(j, path));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json_detail::decodeString(j, path);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return json_detail::decodeUuid(j, path);
    } else if constexpr (std::is_same_v<T, Date>) {
        return Date{json_detail::decodeDouble(j, path)};
    } else if constexpr (NamedEnum<T>) {
        const std::string text = json_detail::decodeString(j, path);
        auto value = fromString<T>(text);
        if (!value)
            throwDecodeError(path, "one of its allowed texts, not \"" + text + "\"");
        return *value;
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array())
            throwDecodeError(path, "an array");
        T out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            out.push_back(decodeJson<typename T::value_type>(j[i], indexPath(path, i)));
        }
        return out;
    } else {
        static_assert(JsonObjectType<T>, "no JSON coding for this type");
        return T::fromJson(j, path);
    }
}

template <class T> Json encodeJson(const T& value) {
    if constexpr (std::is_same_v<T, Uuid>) {
        return value.string();
    } else if constexpr (std::is_same_v<T, Date>) {
        return value.sinceReference;
    } else if constexpr (NamedEnum<T>) {
        return std::string(toString(value));
    } else if constexpr (IsVector<T>::value) {
        Json out = Json::array();
        for (const auto& element : value)
            out.push_back(encodeJson(element));
        return out;
    } else if constexpr (JsonObjectType<T>) {
        return value.toJson();
    } else {
        return Json(value);
    }
}

} // namespace platform
