#include "platform/json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace platform {
namespace {

TEST(JsonWriter, CompactFormSortsKeysEscapesSlashesAndWritesWholeNumbersWithoutFraction) {
    Json j = {{"transcript", "a/b \"q\"\nline"},
              {"segments", Json::array({{{"start", 0.0}, {"end", 1.5}}})},
              {"question", "é"}};
    EXPECT_EQ(writeJson(j),
              R"({"question":"é","segments":[{"end":1.5,"start":0}],"transcript":"a\/b \"q\"\nline"})");
}

TEST(JsonWriter, NumbersUseTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{2.0, "2"},
                 {-3.0, "-3"},
                 {0.1, "0.1"},
                 {-0.0, "0"},
                 {1.0 / 3, "0.3333333333333333"},
                 {726969600.25, "726969600.25"},
                 {1e21, "1e+21"},
                 {5e-324, "5e-324"}};
    for (const auto& c : cases) {
        EXPECT_EQ(writeJson(Json(c.value)), c.text);
        EXPECT_EQ(parseJson(writeJson(Json(c.value))).get<double>(), c.value == 0 ? 0.0 : c.value);
    }
}

TEST(JsonWriter, PrettyFormIndentsByTwoSpaces) {
    Json j = {{"b", Json::array({1, 2})}, {"a", Json::object()}, {"c", Json::array()}};
    EXPECT_EQ(writeJson(j, {.pretty = true}),
              "{\n  \"a\" : {},\n  \"b\" : [\n    1,\n    2\n  ],\n  \"c\" : []\n}");
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndInvalidUtf8) {
    for (double v :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(writeJson(Json{{"x", Json::array({v})}}), Error);
    }
    EXPECT_THROW(writeJson(Json(std::string("\xC3"))), Error);
    EXPECT_THROW(writeJson(Json(std::string("\xED\xA0\x80"))), Error); // an encoded surrogate
}

TEST(JsonWriter, EscapesControlCharacters) {
    EXPECT_EQ(writeJson(Json(std::string("\x01\t"))), R"("\u0001\t")");
}

TEST(JsonReader, MissingAndNullKeysAreAbsent) {
    const Json j = parseJson(R"({"a": null, "b": 3})");
    JsonObjectReader r(j, "x");
    EXPECT_FALSE(r.optional<int>("a"));
    EXPECT_FALSE(r.optional<int>("missing"));
    EXPECT_EQ(r.value<int>("b", 9), 3);
    EXPECT_EQ(r.value<int>("a", 9), 9);
    EXPECT_THROW(r.required<int>("a"), JsonDecodeError);
}

TEST(JsonReader, NeverCoercesBetweenTypes) {
    struct Case {
        const char* json;
        bool asBool, asInt, asUInt32, asDouble, asString, asUuid;
    } cases[] = {
        {"true", true, false, false, false, false, false},
        {"1", false, true, true, true, false, false},
        {"-1", false, true, false, true, false, false},
        {"30.0", false, true, true, true, false, false},
        {"1.5", false, false, false, true, false, false},
        {"4294967296", false, true, false, true, false, false},
        {"\"1\"", false, false, false, false, true, false},
        {"\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"", false, false, false, false, true, true},
        {"[]", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const Json j = parseJson(c.json);
        auto decodes = [&](auto tag) {
            try {
                decodeJson<decltype(tag)>(j, "v");
                return true;
            } catch (const JsonDecodeError&) {
                return false;
            }
        };
        EXPECT_EQ(decodes(bool{}), c.asBool) << c.json;
        EXPECT_EQ(decodes(std::int64_t{}), c.asInt) << c.json;
        EXPECT_EQ(decodes(std::uint32_t{}), c.asUInt32) << c.json;
        EXPECT_EQ(decodes(double{}), c.asDouble) << c.json;
        EXPECT_EQ(decodes(std::string{}), c.asString) << c.json;
        EXPECT_EQ(decodes(Uuid{}), c.asUuid) << c.json;
    }
}

TEST(JsonReader, WholeNumbersWrittenAsFractionsMustFitSixtyFourBits) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> asInt;
        std::optional<std::uint64_t> asUInt;
    } cases[] = {
        {"9223372036854775808.0", std::nullopt, 9223372036854775808ull}, // 2^63
        {"9223372036854774784.0", 9223372036854774784, 9223372036854774784ull},
        {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {"-9223372036854777856.0", std::nullopt, std::nullopt}, // the next double below -2^63
        {"18446744073709551616.0", std::nullopt, std::nullopt}, // 2^64
        {"18446744073709549568.0", std::nullopt, 18446744073709549568ull},
        {"1e300", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = parseJson(c.json);
        ASSERT_TRUE(j.is_number_float());
        if (c.asInt) {
            EXPECT_EQ(decodeJson<std::int64_t>(j, "v"), *c.asInt);
        } else {
            EXPECT_THROW(decodeJson<std::int64_t>(j, "v"), JsonDecodeError);
        }
        if (c.asUInt) {
            EXPECT_EQ(decodeJson<std::uint64_t>(j, "v"), *c.asUInt);
        } else {
            EXPECT_THROW(decodeJson<std::uint64_t>(j, "v"), JsonDecodeError);
        }
    }
}

TEST(JsonReader, ErrorsNameThePathOfTheValue) {
    const Json j = parseJson(R"({"items": [{"n": 1}, {"n": "x"}]})");
    try {
        JsonObjectReader r(j, "");
        const Json& items = j["items"];
        for (std::size_t i = 0; i < items.size(); ++i) {
            JsonObjectReader(items[i], indexPath("items", i)).required<int>("n");
        }
        (void)r;
        FAIL();
    } catch (const JsonDecodeError& e) {
        EXPECT_STREQ(e.what(), "Invalid value at items[1].n: expected an integer, found a text.");
    }
}

TEST(JsonReader, ParseErrorsAreDecodeErrors) {
    for (const char* text : {"{", "", "[1,]", "1e400", "\"\xFF\""})
        EXPECT_THROW(parseJson(text), JsonDecodeError) << text;
}

} // namespace
} // namespace platform
