#include "engine/foundation/safetensors_container.h"
#include "testing/safetensors_writer.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace corvenna {
namespace {

using Failure = SafetensorsContainer::OpenError::Failure;
using testing_support::safetensorsFile;
using testing_support::SafetensorsKnobs;
using testing_support::SafetensorsTensor;

TEST(SafetensorsContainer, FindsTheHeaderAndTheDataStart) {
    const std::string file =
        safetensorsFile({SafetensorsTensor("a", "F32", {2}, testing_support::floatBytes({1, 2}))});
    const auto container = SafetensorsContainer::open(file);
    EXPECT_EQ(container.dataStart, 8 + container.headerLength);
    EXPECT_EQ(container.dataLength, 8u);
    EXPECT_EQ(container.header["a"]["data_offsets"][1], 8);
}

TEST(SafetensorsContainer, RefusesBrokenContainers) {
    struct Case {
        std::string name;
        std::string file;
        Failure failure;
    } cases[] = {
        {"seven bytes", std::string(7, '\0'), Failure::tooSmall},
        {"length 2^63", safetensorsFile({}, SafetensorsKnobs::length(1ull << 63)),
         Failure::lengthBeyondInt64},
        {"length past the end", safetensorsFile({}, SafetensorsKnobs::length(100)), Failure::headerOverflow},
        {"empty header", std::string(8, '\0'), Failure::unparsable},
        {"not JSON", safetensorsFile({}, SafetensorsKnobs::text("{nope")), Failure::unparsable},
        {"an array", safetensorsFile({}, SafetensorsKnobs::text("[1]")), Failure::notAnObject},
    };
    for (const auto& c : cases) {
        try {
            SafetensorsContainer::open(c.file);
            ADD_FAILURE() << c.name;
        } catch (const SafetensorsContainer::OpenError& error) {
            EXPECT_EQ(error.failure(), c.failure) << c.name;
            if (c.failure == Failure::unparsable) {
                EXPECT_FALSE(error.parserMessage().empty());
            }
        }
    }
}

TEST(SafetensorsContainer, DataRangesStayInsideTheFileWhateverTheOffsets) {
    const std::string file = safetensorsFile({}) + "abcdef";
    const auto container = SafetensorsContainer::open(file);
    EXPECT_EQ(container.dataRange(file, 0, 6), "abcdef");
    EXPECT_EQ(container.dataRange(file, 2, 4), "cd");
    EXPECT_EQ(container.dataRange(file, 6, 6), "");
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, std::int64_t> refused[] = {
        {0, 7},       {-1, 2},
        {3, 2},       {largest, largest},
        {1, largest}, {std::numeric_limits<std::int64_t>::min(), 0}};
    for (const auto& [begin, end] : refused)
        EXPECT_EQ(container.dataRange(file, begin, end), std::nullopt) << begin << ".." << end;
}

TEST(SafetensorsContainer, ExactIntegersOnly) {
    using Json = platform::Json;
    EXPECT_EQ(SafetensorsContainer::exactInteger(Json(5)), 5);
    EXPECT_EQ(SafetensorsContainer::exactInteger(Json(-5)), -5);
    EXPECT_EQ(SafetensorsContainer::exactInteger(Json(1024.0)), 1024);
    EXPECT_EQ(SafetensorsContainer::exactInteger(Json(9223372036854775807ULL)), 9223372036854775807LL);
    for (const Json& value :
         {Json(1.5), Json(9223372036854775808ULL), Json(1e300), Json("3"), Json(nullptr), Json::array({1})})
        EXPECT_EQ(SafetensorsContainer::exactInteger(value), std::nullopt) << value.dump();
}

TEST(SafetensorsContainer, TypedCopiesReadWholeLittleEndianElements) {
    const std::string floats = testing_support::floatBytes({1.5F, -2.0F}) + "x";
    EXPECT_EQ(SafetensorsContainer::float32Values(floats), (std::vector<float>{1.5F, -2.0F}));
    EXPECT_EQ(SafetensorsContainer::float16Values(std::string("\x00\x3C\x00\xC0\x00\x7C", 6)),
              (std::vector<float>{1.0F, -2.0F, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(SafetensorsContainer::int32Values(std::string("\xFF\xFF\xFF\xFF\x02\x00\x00\x00", 8)),
              (std::vector<std::int32_t>{-1, 2}));
    EXPECT_TRUE(SafetensorsContainer::float32Values("").empty());
}

} // namespace
} // namespace corvenna
