#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"
#include "testing/protobuf_writer.h"
#include "testing/safetensors_writer.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::floatBytes;
using testing_support::int64Bytes;
using testing_support::safetensorsFile;
using testing_support::SafetensorsKnobs;
using testing_support::SafetensorsTensor;
using Kind = PocketTtsConstantsLoader::LoadError::Kind;

struct Expected {
    Kind kind;
    std::string text;
    std::int64_t expected = 0, actual = 0;
};

template <class Body> void expectLoadError(Body&& body, const Expected& want, const std::string& name) {
    try {
        body();
        ADD_FAILURE() << name << ": no error";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        EXPECT_EQ(error.kind(), want.kind) << name;
        EXPECT_EQ(error.text(), want.text) << name;
        if (want.kind == Kind::invalidSize) {
            EXPECT_EQ(error.expected(), want.expected) << name;
            EXPECT_EQ(error.actual(), want.actual) << name;
        }
    }
}

class ConstantsPack : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin());
        write("bos_emb.bin", std::string(128, '\0'));
        write("text_embed_table.bin", std::string(4096, '\0'));
        write("tokenizer.model", testing_support::sentencePieceModel({{"▁", -1}, {"a", -2}}));
    }
    std::filesystem::path bin() const { return dir.path() / "constants_bin"; }
    void write(const std::string& name, std::string_view bytes) const {
        testing_support::writeFile(bin() / name, bytes);
    }

    testing_support::TempDir dir;
};

TEST_F(ConstantsPack, LoadsARegularPack) {
    write("bos_emb.bin", std::string(131, '\0'));
    const auto bundle = PocketTtsConstantsLoader::load(dir.path());
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.textEmbedTable.size(), 1024u);
    EXPECT_EQ(bundle.tokenizer->pieces().size(), 2u);
    EXPECT_FALSE(bundle.bosBeforeVoice);
    write("bos_before_voice.bin", std::string(4099, '\0'));
    EXPECT_EQ(PocketTtsConstantsLoader::load(dir.path()).bosBeforeVoice->size(), 1024u);
}

TEST_F(ConstantsPack, RefusesFilesOfTheWrongSize) {
    struct Case {
        std::string file;
        std::size_t bytes;
        Expected error;
    } cases[] = {
        {"bos_emb.bin", 124, {Kind::invalidSize, "bos_emb", 32, 31}},
        {"bos_emb.bin", 132, {Kind::invalidSize, "bos_emb", 32, 33}},
        {"bos_emb.bin", 0, {Kind::invalidSize, "bos_emb", 32, 0}},
        {"text_embed_table.bin", 0, {Kind::invalidSize, "text_embed_table", 1024, 0}},
        {"text_embed_table.bin", 4100, {Kind::invalidSize, "text_embed_table", 1024, 1025}},
        {"bos_before_voice.bin", 4095, {Kind::invalidSize, "bos_before_voice", 1024, 1023}},
    };
    for (const auto& c : cases) {
        SetUp();
        std::filesystem::remove(bin() / "bos_before_voice.bin");
        write(c.file, std::string(c.bytes, '\0'));
        expectLoadError([&] { PocketTtsConstantsLoader::load(dir.path()); }, c.error, c.file);
    }
}

TEST_F(ConstantsPack, NamesMissingFilesAndBadTokenizers) {
    for (const auto& [file, name] :
         std::vector<std::pair<std::string, std::string>>{{"bos_emb.bin", "bos_emb"},
                                                          {"text_embed_table.bin", "text_embed_table"},
                                                          {"tokenizer.model", "tokenizer.model"}}) {
        SetUp();
        std::filesystem::remove(bin() / file);
        expectLoadError([&] { PocketTtsConstantsLoader::load(dir.path()); }, {Kind::fileNotFound, name},
                        file);
    }
    SetUp();
    write("tokenizer.model", "\x0B");
    try {
        PocketTtsConstantsLoader::load(dir.path());
        ADD_FAILURE();
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        EXPECT_EQ(error.kind(), Kind::tokenizerLoadFailed);
        EXPECT_EQ(error.text(),
                  SentencePieceProto::ParseError(SentencePieceProto::ParseError::Kind::invalidData).what());
    }
}

std::vector<SafetensorsTensor> layers(std::vector<int> indices, int seqLen = 2) {
    std::vector<SafetensorsTensor> tensors;
    for (int i : indices) {
        std::vector<float> cache(static_cast<std::size_t>(seqLen) * 2048, static_cast<float>(i));
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
        tensors.emplace_back(base + "cache", "F32", std::vector<std::int64_t>{2, 1, seqLen, 16, 64},
                             floatBytes(cache));
        tensors.emplace_back(base + "offset", "I64", std::vector<std::int64_t>{1}, int64Bytes(40 + i));
    }
    return tensors;
}

TEST_F(ConstantsPack, LoadsAVoiceSnapshotUnderItsSanitisedName) {
    auto tensors = layers({0, 1});
    tensors.emplace_back("transformer.layers.x.self_attn/cache", "F32", std::vector<std::int64_t>{1},
                         floatBytes({1}));
    tensors.emplace_back("transformer.layers.1.mlp/weight", "F32", std::vector<std::int64_t>{1},
                         floatBytes({1}));
    write("alba_2.safetensors",
          safetensorsFile(tensors,
                          SafetensorsKnobs::extra({{"__metadata__", {{"format", "pt"}}}, {"note", 5}})));
    const auto voice = PocketTtsConstantsLoader::loadVoice("al-ba!_2", dir.path());
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.promptLength, 0);
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 2);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].offset, 41);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].cache, std::vector<float>(4096, 1.0f));
    expectLoadError([&] { PocketTtsConstantsLoader::loadVoice("?!-", dir.path()); },
                    {Kind::fileNotFound, "invalid voice name: ?!-"}, "punctuation");
    expectLoadError([&] { PocketTtsConstantsLoader::loadVoice("marius", dir.path()); },
                    {Kind::fileNotFound, "marius.safetensors"}, "missing");
}

TEST(PocketTtsSafetensors, RefusesBrokenHeadersAndEntries) {
    const auto one = [](SafetensorsTensor tensor) { return safetensorsFile({std::move(tensor)}); };
    const std::string good = floatBytes({1, 2});
    std::string tooLong = safetensorsFile({}, SafetensorsKnobs::length(1ull << 63));
    struct Case {
        std::string name;
        std::string file;
        Expected error;
    } cases[] = {
        {"seven bytes", std::string(7, '\0'), {Kind::invalidSize, "v.safetensors: too small", 8, 7}},
        {"2^63",
         tooLong,
         {Kind::invalidSize, "v.safetensors: header length 9223372036854775808 exceeds Int.max",
          std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(tooLong.size())}},
        {"overflow",
         safetensorsFile({}, SafetensorsKnobs::length(50)),
         {Kind::invalidSize, "v.safetensors: header overflow", 10, 50}},
        {"array",
         safetensorsFile({}, SafetensorsKnobs::text("[]")),
         {Kind::malformed, "v.safetensors: header is not a JSON object"}},
        {"three offsets",
         one(SafetensorsTensor("t", "F32", {2}, good)
                 .withHeader({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 4, 8}}})),
         {Kind::malformed, "v.safetensors: malformed entry 't'"}},
        {"text offset",
         one(SafetensorsTensor("t", "F32", {2}, good).withOffsets("0", 8)),
         {Kind::malformed, "v.safetensors: bad offsets for 't'"}},
        {"text shape",
         one(SafetensorsTensor("t", "F32", {}, good)
                 .withHeader({{"dtype", "F32"}, {"shape", {"2"}}, {"data_offsets", {0, 8}}})),
         {Kind::malformed, "v.safetensors: bad shape for 't'"}},
        {"negative span",
         one(SafetensorsTensor("t", "F32", {2}, good).withOffsets(10, 4)),
         {Kind::invalidSize, "v.safetensors: negative span for 't'", 10, 4}},
        {"negative begin",
         one(SafetensorsTensor("t", "F32", {2}, good).withOffsets(-8, 4)),
         {Kind::malformed, "v.safetensors: negative offset for 't'"}},
    };
    for (auto& c : cases) {
        if (c.name == "overflow")
            c.error.expected = static_cast<std::int64_t>(c.file.size());
        expectLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(c.file, "v"); }, c.error, c.name);
    }
    const std::string past = one(SafetensorsTensor("t", "F32", {2}, good).withOffsets(0, 9));
    expectLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(past, "v"); },
                    {Kind::invalidSize, "v.safetensors: tensor 't' overflows file",
                     static_cast<std::int64_t>(past.size()), static_cast<std::int64_t>(past.size() + 1)},
                    "one past the end");
    const std::string atEnd = one(SafetensorsTensor("t", "F32", {2}, good));
    EXPECT_EQ(PocketTtsConstantsLoader::parseSafetensors(atEnd, "v").at("t").byteCount, 8u);
}

TEST_F(ConstantsPack, RefusesInconsistentSnapshots) {
    auto f16 = layers({0});
    f16[0].dtype = "F16";
    auto i32 = layers({0});
    i32[1].dtype = "I32";
    auto scalarOffset = layers({0});
    scalarOffset[1].shape = {};
    auto shortOffset = layers({0});
    shortOffset[1].data = "1234";
    auto mismatch = layers({0, 1});
    mismatch[2].shape = {2, 1, 3, 16, 64};
    auto noOffset = layers({0, 1, 2});
    noOffset.pop_back();
    auto badShape = layers({0});
    badShape[0].shape = {2, 1, 2, 16, 32};
    struct Case {
        std::string name;
        std::vector<SafetensorsTensor> tensors;
        Expected error;
    } cases[] = {
        {"gap",
         layers({0, 1, 3}),
         {Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3}},
        {"no layer 0",
         layers({1, 2}),
         {Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 0)", 0, 1}},
        {"none",
         {},
         {Kind::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"offset missing",
         noOffset,
         {Kind::malformed,
          "v.safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])"}},
        {"F16", f16, {Kind::malformed, "v.safetensors: layer 0 cache dtype F16 (want F32)"}},
        {"I32 offset",
         i32,
         {Kind::malformed, "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"}},
        {"scalar offset",
         scalarOffset,
         {Kind::malformed, "v.safetensors: layer 0 offset shape/dtype unexpected ([], I64)"}},
        {"short offset",
         shortOffset,
         {Kind::malformed, "v.safetensors: layer 0 offset holds 4 bytes (want 8)"}},
        {"shape mismatch",
         mismatch,
         {Kind::malformed,
          "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 2, 16, 64])"}},
        {"bad shape", badShape, {Kind::malformed, "v.safetensors: unexpected cache shape [2, 1, 2, 16, 32]"}},
    };
    for (const auto& c : cases) {
        write("v.safetensors", safetensorsFile(c.tensors));
        expectLoadError([&] { PocketTtsConstantsLoader::loadVoice("v", dir.path()); }, c.error, c.name);
    }
}

} // namespace
} // namespace corvenna
