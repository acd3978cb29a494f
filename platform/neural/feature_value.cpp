#include "platform/neural/feature_value.h"

namespace platform::neural {

FeatureValue::FeatureValue(MultiArrayPtr array) : storage_(std::move(array)) {
    if (!std::get<MultiArrayPtr>(storage_))
        throw ArrayError("A feature value needs a multi-array, got none");
}

FeatureValue FeatureValue::fromInt64(std::int64_t value) {
    return {std::in_place_type<std::int64_t>, value};
}
FeatureValue FeatureValue::fromDouble(double value) {
    return {std::in_place_type<double>, value};
}
FeatureValue FeatureValue::fromString(std::string value) {
    return {std::in_place_type<std::string>, std::move(value)};
}
FeatureValue FeatureValue::fromDictionary(FeatureDictionary value) {
    return {std::in_place_type<FeatureDictionary>, std::move(value)};
}

FeatureType FeatureValue::type() const {
    switch (storage_.index()) {
    case 0:
        return FeatureType::Int64;
    case 1:
        return FeatureType::Double;
    case 2:
        return FeatureType::String;
    case 3:
        return FeatureType::MultiArray;
    default:
        return FeatureType::Dictionary;
    }
}

const MultiArrayPtr& FeatureValue::multiArrayValue() const {
    static const MultiArrayPtr none;
    const auto* array = std::get_if<MultiArrayPtr>(&storage_);
    return array ? *array : none;
}

std::optional<std::int64_t> FeatureValue::int64Value() const {
    const auto* value = std::get_if<std::int64_t>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<double> FeatureValue::doubleValue() const {
    const auto* value = std::get_if<double>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<std::string> FeatureValue::stringValue() const {
    const auto* value = std::get_if<std::string>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<FeatureDictionary> FeatureValue::dictionaryValue() const {
    const auto* value = std::get_if<FeatureDictionary>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

} // namespace platform::neural
