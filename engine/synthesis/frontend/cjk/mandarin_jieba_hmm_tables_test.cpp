#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm_tables.h"
#include "platform/error.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"

#include <bit>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::failureMessage;
using Tables = MandarinJiebaHmmTables;
using Row = Tables::Row;

std::string le32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    return out;
}

std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (float value : values)
        out += le32(std::bit_cast<std::uint32_t>(value));
    return out;
}

std::string record(std::uint32_t codePoint, float a = -1, float b = -2, float c = -3, float d = -4) {
    return le32(codePoint) + floats({a, b, c, d});
}

const std::string goodStart = floats({-0.5f, -1e30f, -1e30f, -1.5f});
const std::string goodTrans = floats({-1e30f, -1, -0.5f, -1e30f, -1e30f, -1, -0.5f, -1e30f, -0.25f, -1e30f,
                                      -1e30f, -0.75f, -0.5f, -1e30f, -1e30f, -0.5f});

TEST(MandarinJiebaHmmTables, ReportsEachBrokenFile) {
    struct Case {
        std::string start, trans, emit;
        std::string message;
    };
    const Case cases[] = {
        {goodStart.substr(0, 15), "", "x", "Jieba HMM table start has size 15 bytes, expected 16"},
        {goodStart, goodTrans.substr(0, 60), "", "Jieba HMM table trans has size 60 bytes, expected 64"},
        {goodStart, goodTrans, std::string(19, '\0'),
         "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {goodStart, goodTrans, std::string(21, '\0'),
         "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {goodStart, goodTrans, record(0x4E00) + record(0x110000),
         "Jieba HMM table emit codepoint U+110000 is truncated"},
        {goodStart, goodTrans, record(0xD800), "Jieba HMM table emit codepoint U+d800 is truncated"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureMessage([&] { Tables(c.start, c.trans, c.emit); }), c.message);
}

TEST(MandarinJiebaHmmTables, ReadsAndWritesTheFiles) {
    const Tables tables(goodStart, goodTrans,
                        record(0x4E00, -1, -2, -3, -4) + record(0x10FFFF) + record(0xE000) +
                            record(0x4E00, -5, -6, -7, -8) + record(0xF900, -9, -9, -9, -9));
    EXPECT_EQ(tables.start(), (Row{-0.5, -1e30f, -1e30f, -1.5}));
    EXPECT_EQ(tables.trans()[2], (Row{-0.25, -1e30f, -1e30f, -0.75}));
    EXPECT_EQ(tables.emitCount(), 4u);
    EXPECT_EQ(*tables.emission("一"), (Row{-5, -6, -7, -8})); // the later record wins
    // A compatibility ideograph and its unified ideograph are one key.
    EXPECT_EQ(*tables.emission("\u8C48"), (Row{-9, -9, -9, -9}));
    EXPECT_EQ(*tables.emission("\uF900"), (Row{-9, -9, -9, -9}));
    EXPECT_EQ(tables.emission("\u8C48\uFE00"), nullptr); // a variation selector makes another character
    EXPECT_EQ(tables.emission("二"), nullptr);

    const auto files = tables.encoded();
    EXPECT_EQ(files.start, goodStart);
    EXPECT_EQ(files.trans, goodTrans);
    EXPECT_EQ(files.emit, record(0x4E00, -5, -6, -7, -8) + record(0x8C48, -9, -9, -9, -9) + record(0xE000) +
                              record(0x10FFFF));
    const Tables again(files.start, files.trans, files.emit);
    EXPECT_EQ(again.encoded().emit, files.emit);

    EXPECT_EQ(Tables(goodStart, goodTrans, "").emitCount(), 0u);
}

TEST(MandarinJiebaHmmTables, TablesFromValuesRoundToSinglePrecision) {
    const Tables tables(Row{0.1, 0.2, 0.3, 0.4}, {Row{1, 2, 3, 4}, Row{}, Row{}, Row{}},
                        {{"a", Row{0.1, 0, 0, 0}}, {"e\u0301", Row{1, 1, 1, 1}}});
    EXPECT_EQ(*tables.emission("\u00E9"), (Row{1, 1, 1, 1}));
    const auto files = tables.encoded();
    EXPECT_EQ(files.start, floats({0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(files.emit, record('a', 0.1f, 0, 0, 0) + record(0xE9, 1, 1, 1, 1));
}

TEST(MandarinJiebaHmmTables, LoadsTheFolder) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "jieba_hmm_start.bin", goodStart);
    testing_support::writeFile(dir / "jieba_hmm_trans.bin", goodTrans);
    EXPECT_THROW(Tables::load(dir.path()), platform::SystemError);
    testing_support::writeFile(dir / "jieba_hmm_emit.bin", record(0x4E00));
    EXPECT_EQ(Tables::load(dir.path()).emitCount(), 1u);
}

} // namespace
} // namespace corvenna
