#include "platform/neural/feature_provider.h"
#include "platform/neural/model_description.h"

#include <gtest/gtest.h>

namespace platform::neural {
namespace {

TEST(FeatureValue, AnswersOnlyForItsOwnKind) {
    const auto array = MultiArray::make({2}, ElementType::Float32);
    const FeatureValue values[] = {
        FeatureValue(array),
        FeatureValue::fromInt64(-7),
        FeatureValue::fromDouble(2.5),
        FeatureValue::fromString("text"),
        FeatureValue::fromDictionary({{"a", 1.0}}),
    };
    const FeatureType types[] = {FeatureType::MultiArray, FeatureType::Int64, FeatureType::Double,
                                 FeatureType::String, FeatureType::Dictionary};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto& value = values[i];
        EXPECT_EQ(value.type(), types[i]);
        EXPECT_EQ(value.multiArrayValue() != nullptr, i == 0);
        EXPECT_EQ(value.int64Value().has_value(), i == 1);
        EXPECT_EQ(value.doubleValue().has_value(), i == 2);
        EXPECT_EQ(value.stringValue().has_value(), i == 3);
        EXPECT_EQ(value.dictionaryValue().has_value(), i == 4);
    }
    EXPECT_EQ(values[0].multiArrayValue(), array); // the array itself, not a copy
    EXPECT_EQ(values[1].int64Value(), -7);
    EXPECT_EQ(values[3].stringValue(), "text");
    EXPECT_THROW(FeatureValue{MultiArrayPtr{}}, ArrayError);
}

TEST(DictionaryFeatureProvider, NamesAndLooksUpItsFeatures) {
    const auto array = MultiArray::make({3}, ElementType::Int32);
    const DictionaryFeatureProvider provider(
        FeatureMap{{"tokens", array}, {"length", FeatureValue::fromInt64(3)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"length", "tokens"}));
    EXPECT_EQ(provider.multiArray("tokens"), array);
    EXPECT_EQ(provider.multiArray("length"), nullptr);
    EXPECT_EQ(provider.multiArray("missing"), nullptr);
    EXPECT_FALSE(provider.featureValue("missing").has_value());
    EXPECT_EQ(provider.featureValue("length")->int64Value(), 3);
}

TEST(MultiArrayConstraint, AcceptsItsShapeItsEnumeratedShapesAndItsRanges) {
    MultiArrayConstraint fixed{{1, 4}, ElementType::Float32, {}, {}};
    MultiArrayConstraint enumerated{{1, 4}, ElementType::Float32, {{1, 8}, {2, 4}}, {}};
    MultiArrayConstraint ranged{{1, 4}, ElementType::Float32, {}, {{1, 1}, {2, -1}}};
    struct Case {
        const MultiArrayConstraint* constraint;
        Shape shape;
        bool accepted;
    };
    const Case cases[] = {
        {&fixed, {1, 4}, true},      {&fixed, {1, 5}, false},     {&fixed, {4}, false},
        {&enumerated, {2, 4}, true}, {&enumerated, {1, 8}, true}, {&enumerated, {2, 8}, false},
        {&ranged, {1, 2}, true},     {&ranged, {1, 4000}, true},  {&ranged, {1, 1}, false},
        {&ranged, {2, 4}, false},    {&ranged, {1, 4, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.constraint->accepts(c.shape), c.accepted) << describeShape(c.shape);
    }
}

TEST(ModelDescription, FindsFeaturesByNameInTheirOwnList) {
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("x", {1}, ElementType::Float32)};
    description.outputs = {FeatureDescription::multiArray("y", {1}, ElementType::Float16)};
    description.states = {FeatureDescription::state("cache", {4}, ElementType::Float16)};
    EXPECT_EQ(description.input("x"), &description.inputs[0]);
    EXPECT_EQ(description.input("y"), nullptr);
    EXPECT_EQ(description.output("y")->multiArrayConstraint->dataType, ElementType::Float16);
    EXPECT_EQ(description.state("cache")->type, FeatureType::State);
    EXPECT_EQ(description.state("x"), nullptr);
}

TEST(ElementType, CarriesTheNumericTypeCodes) {
    struct Case {
        ElementType type;
        std::int32_t code;
        std::size_t size;
    };
    const Case cases[] = {
        {ElementType::Float16, 65552, 2},
        {ElementType::Float32, 65568, 4},
        {ElementType::Float64, 65600, 8},
        {ElementType::Int32, 131104, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typeCode(c.type), c.code);
        EXPECT_EQ(elementSize(c.type), c.size);
        EXPECT_EQ(elementTypeFromCode(c.code), c.type);
    }
    EXPECT_FALSE(elementTypeFromCode(65536).has_value());
}

} // namespace
} // namespace platform::neural
