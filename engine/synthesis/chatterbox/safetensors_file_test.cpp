#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/safetensors_file.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/neural/half.h"
#include "testing/safetensors_writer.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::floatBytes;
using testing_support::safetensorsFile;
using testing_support::SafetensorsKnobs;
using testing_support::SafetensorsTensor;

std::string malformed(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
        return error.what();
    }
    return "no failure";
}

SafetensorsFile open(const std::string& bytes) {
    return SafetensorsFile(bytes, "t.safetensors");
}

std::string int32Bytes(const std::vector<std::int32_t>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * 4};
}

std::string halfBytes(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        const auto half = platform::neural::toHalf(value);
        bytes.push_back(static_cast<char>(half.bits & 0xFF));
        bytes.push_back(static_cast<char>(half.bits >> 8));
    }
    return bytes;
}

constexpr const char* prefix = "Chatterbox asset is malformed: ";

TEST(SafetensorsFile, ReadsFloatHalfAndIntegerTensors) {
    const auto file = open(safetensorsFile({
        {"a", "F32", {2, 2}, floatBytes({1, 2, 3, 4})},
        {"h", "F16", {3}, halfBytes({0.5F, -2.0F, 65504.0F})},
        {"i", "I32", {7, 7}, int32Bytes({-1, 2, 2147483647})},
    }));
    EXPECT_EQ(file.floatValues("a"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(file.floatValues("h"), (std::vector<float>{0.5F, -2.0F, 65504.0F}));
    EXPECT_EQ(file.int32Values("i"), (std::vector<std::int32_t>{-1, 2, 2147483647})); // shape not consulted
    EXPECT_EQ(file.entry("a").shape, (std::vector<std::int64_t>{2, 2}));
}

TEST(SafetensorsFile, TablesDropLeadingOnes) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::int64_t rows, cols;
    };
    const Case cases[] = {
        {{1, 1, 2, 3}, 2, 3}, {{1, 6}, 1, 6}, {{6}, 1, 6}, {{2, 1, 3}, 2, 3}, {{6, 1}, 6, 1}};
    for (const auto& c : cases) {
        const auto file = open(safetensorsFile({{"t", "F32", c.shape, floatBytes({1, 2, 3, 4, 5, 6})}}));
        const auto table = file.table("t");
        EXPECT_EQ(table.rows, c.rows);
        EXPECT_EQ(table.cols, c.cols);
        EXPECT_EQ(table.values.size(), 6U);
    }
    for (const std::vector<std::int64_t>& shape :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{1}}) {
        const auto table = open(safetensorsFile({{"t", "F32", shape, floatBytes({7})}})).table("t");
        EXPECT_EQ(table.rows, 1);
        EXPECT_EQ(table.cols, 1);
    }
    const auto empty = open(safetensorsFile({{"t", "F32", {0, 4}, ""}})).table("t");
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.cols, 4);
}

TEST(SafetensorsFile, OpeningFailures) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"1234567", "t.safetensors: truncated header"},
        {safetensorsFile({}, SafetensorsKnobs::length(0x7FFFFFFFFFFFFFFFull)),
         "t.safetensors: bad JSON header"},
        {safetensorsFile({}, SafetensorsKnobs::length(0xFFFFFFFFFFFFFFFFull)),
         "t.safetensors: bad JSON header"},
        {safetensorsFile({}, SafetensorsKnobs::text("[1, 2]")), "t.safetensors: bad JSON header"},
        {safetensorsFile({{"x", "F32", {1}, floatBytes({1})}}, SafetensorsKnobs::truncated(1)),
         "t.safetensors: entry x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(malformed([&] { open(c.bytes); }), prefix + c.message);
}

TEST(SafetensorsFile, AnUnparsableHeaderFailsWithTheParsersError) {
    EXPECT_THROW(open(std::string(8, '\0')), platform::JsonDecodeError);
    EXPECT_THROW(open(safetensorsFile({}, SafetensorsKnobs::text("{oops"))), platform::JsonDecodeError);
}

TEST(SafetensorsFile, EveryBrokenEntryRuleNamesTheKey) {
    using Json = nlohmann::json;
    const Json entries[] = {
        Json::array(),
        Json::object(),
        Json(5),
        Json{{"shape", {1}}, {"data_offsets", {0, 4}}},
        Json{{"dtype", 3}, {"shape", {1}}, {"data_offsets", {0, 4}}},
        Json{{"dtype", "F32"}, {"data_offsets", {0, 4}}},
        Json{{"dtype", "F32"}, {"shape", "1"}, {"data_offsets", {0, 4}}},
        Json{{"dtype", "F32"}, {"shape", {-1}}, {"data_offsets", {0, 4}}},
        Json{{"dtype", "F32"}, {"shape", {1.5}}, {"data_offsets", {0, 4}}},
        Json{{"dtype", "F32"}, {"shape", {1}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 4, 4}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {"0", 4}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {-1, 4}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {4, 0}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 5}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 9223372036854775807LL}}},
        Json{{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 18446744073709551615ULL}}},
    };
    for (const auto& entry : entries) {
        const auto bytes =
            safetensorsFile({SafetensorsTensor("bad", "F32", {1}, floatBytes({1})).withHeader(entry)});
        EXPECT_EQ(malformed([&] { open(bytes); }), std::string(prefix) + "t.safetensors: entry bad")
            << entry.dump();
    }
}

TEST(SafetensorsFile, EmptyHeadersAndEdgeRanges) {
    for (const auto& bytes :
         {safetensorsFile({}),
          safetensorsFile({}, SafetensorsKnobs::extra({{"__metadata__", {{"a", "b"}}}}))}) {
        const auto file = open(bytes);
        EXPECT_TRUE(file.entries().empty());
        EXPECT_EQ(malformed([&] { file.floatValues("x"); }), std::string(prefix) + "missing tensor 'x'");
    }
    const auto empty =
        open(safetensorsFile({SafetensorsTensor("e", "F32", {0}, floatBytes({1, 2})).withOffsets(5, 5)}));
    EXPECT_TRUE(empty.floatValues("e").empty());
    // The end offset may equal the data region's length, not one byte more.
    EXPECT_EQ(
        open(safetensorsFile({SafetensorsTensor("e", "F32", {1}, floatBytes({1, 2})).withOffsets(4, 8)}))
            .floatValues("e"),
        std::vector<float>{2});
    EXPECT_EQ(
        malformed([&] {
            open(safetensorsFile({SafetensorsTensor("e", "F32", {1}, floatBytes({1, 2})).withOffsets(4, 9)}));
        }),
        std::string(prefix) + "t.safetensors: entry e");
}

TEST(SafetensorsFile, ReadFailures) {
    const auto file = open(safetensorsFile({
        {"i_even", "I32", {1}, int32Bytes({7})},
        {"i_odd", "I32", {1}, "abc"},
        {"lower", "f32", {1}, floatBytes({1})},
        {"f_odd", "F32", {1}, "abcdef"},
        {"h_odd", "F16", {1}, "abc"},
        {"i_3", "I32", {1}, "abcdef"},
        {"mismatch", "F32", {2, 3}, floatBytes({1, 2, 3, 4, 5, 6, 7})},
        {"huge", "F32", {4294967296LL, 4294967296LL, 2}, floatBytes({1})},
        {"hugeCols", "F32", {3, 4611686018427387904LL}, floatBytes({1})},
        {"float", "F32", {1}, floatBytes({1})},
    }));
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { file.floatValues("i_even"); }, "tensor 'i_even': unsupported dtype I32"},
        {[&] { file.floatValues("i_odd"); }, "tensor 'i_odd': 3 bytes not 2-aligned"},
        {[&] { file.floatValues("lower"); }, "tensor 'lower': unsupported dtype f32"},
        {[&] { file.floatValues("f_odd"); }, "tensor 'f_odd': 6 bytes not 4-aligned"},
        {[&] { file.floatValues("h_odd"); }, "tensor 'h_odd': 3 bytes not 2-aligned"},
        {[&] { file.int32Values("float"); }, "tensor 'float': expected I32, got F32"},
        {[&] { file.int32Values("i_3"); }, "tensor 'i_3': 6 bytes not 4-aligned"},
        {[&] { file.int32Values("nothing"); }, "missing tensor 'nothing'"},
        {[&] { file.table("mismatch"); }, "tensor 'mismatch' shape/data mismatch"},
        {[&] { file.table("huge"); }, "tensor 'huge': shape overflow"},
        {[&] { file.table("hugeCols"); }, "tensor 'hugeCols': shape overflow"},
    };
    for (const auto& [body, message] : cases)
        EXPECT_EQ(malformed(body), prefix + message);
    EXPECT_EQ(file.floatValues("mismatch").size(), 7U);
}

TEST(SafetensorsFile, AMissingFileFailsWithTheSystemsError) {
    testing_support::TempDir folder;
    EXPECT_THROW(SafetensorsFile(folder.path() / "absent.safetensors"), platform::SystemError);
    std::ofstream(folder.path() / "short.safetensors") << "abc";
    EXPECT_EQ(malformed([&] { SafetensorsFile(folder.path() / "short.safetensors"); }),
              std::string(prefix) + "short.safetensors: truncated header");
}

} // namespace
} // namespace corvenna
