#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform::neural {

enum class FeatureType { Int64, Double, String, MultiArray, Dictionary, State };

using FeatureDictionary = std::map<std::string, double, std::less<>>;

// One named input or output of a model. A multi-array value refers to its array (it does not copy it), so
// a value taken from one prediction's outputs can be the next prediction's input.
class FeatureValue {
public:
    FeatureValue(MultiArrayPtr array); // NOLINT(google-explicit-constructor): arrays are the common case
    static FeatureValue fromInt64(std::int64_t value);
    static FeatureValue fromDouble(double value);
    static FeatureValue fromString(std::string value);
    static FeatureValue fromDictionary(FeatureDictionary value);

    FeatureType type() const;
    // The array, or null when the value is not a multi-array.
    const MultiArrayPtr& multiArrayValue() const;
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<FeatureDictionary> dictionaryValue() const;

private:
    using Storage = std::variant<std::int64_t, double, std::string, MultiArrayPtr, FeatureDictionary>;
    template <class T>
    FeatureValue(std::in_place_type_t<T> kind, T value) : storage_(kind, std::move(value)) {}

    Storage storage_;
};

using FeatureMap = std::map<std::string, FeatureValue, std::less<>>;

} // namespace platform::neural
