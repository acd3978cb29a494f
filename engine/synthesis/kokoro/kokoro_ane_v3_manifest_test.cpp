#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_manifest.h"
#include "platform/crypto.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna::KokoroAneV3Assets {
namespace {

using testing_support::failureMessage;

std::string unsafe(const std::string& path) {
    return "KokoroAne download failed: Unsafe asset path: " + path;
}

TEST(KokoroAneV3Manifest, PathsAreSafeOnlyWhenRelativeAndPlain) {
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"fast/KokoroAlbert_32.mlpackage/Manifest.json", true},
        {"fast/native-source.json", true},
        {"vocab.json", true},
        {"a..b/c.", true},
        {"", false},
        {"/etc/passwd", false},
        {"fast//x", false},
        {"fast/", false},
        {"./x", false},
        {"fast/../x", false},
        {"..", false},
        {"x?y", false},
        {"x#y", false},
        {"x%2e%2e/y", false},
        {"x\\y", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureMessage([&] { validatePath(c.path); }), c.safe ? "" : unsafe(c.path)) << c.path;
    }
}

TEST(KokoroAneV3Manifest, FilesMatchBySizeAndExactDigestText) {
    const std::string data = "weights";
    const auto digest = platform::crypto::sha256Hex(data);
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(matches(data, File{"a.bin", 7, digest}));
    EXPECT_FALSE(matches(data, File{"a.bin", 8, digest}));
    EXPECT_FALSE(matches(data, File{"a.bin", 7, upper}));
    EXPECT_FALSE(matches("weightz", File{"a.bin", 7, digest}));
}

TEST(KokoroAneV3Manifest, ListingEntriesMatchByGitBlobIdOrLargeFileDigest) {
    // git hash-object of "hello\n".
    const std::string data = "hello\n";
    const std::string blob = "ce013625030ba8dba906f756967f9e9ca394464a";
    const auto sha = platform::crypto::sha256Hex(data);
    struct Case {
        TreeFile entry;
        bool matches;
    };
    const Case cases[] = {
        {{"file", "en/a", 6, blob, std::nullopt}, true},
        {{"file", "en/a", 6, std::nullopt, TreeFile::LFS{sha}}, true},
        {{"file", "en/a", 6, blob, TreeFile::LFS{sha}}, true},
        {{"file", "en/a", 6, sha.substr(0, 40), TreeFile::LFS{sha}}, true}, // the LFS digest decides
        {{"file", "en/a", 6, blob, TreeFile::LFS{std::string(64, '0')}}, false},
        {{"file", "en/a", std::nullopt, blob, std::nullopt}, false},
        {{"file", "en/a", 7, blob, std::nullopt}, false},
        {{"file", "en/a", 6, std::nullopt, std::nullopt}, false},
        {{"file", "en/a", 6, std::string(40, '0'), std::nullopt}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(matches(data, cases[i].entry), cases[i].matches) << i;
}

Manifest manifestWith(std::vector<std::string> paths) {
    Manifest manifest;
    manifest.schemaVersion = 1;
    for (auto& path : paths)
        manifest.files.push_back({std::move(path), 1, std::string(64, '0')});
    return manifest;
}

std::vector<std::string> required() {
    std::vector<std::string> paths{"fast/native-source.json"};
    for (const auto package : requiredManifestPackages)
        paths.push_back(std::string(package) + ".mlpackage/model.onnx");
    return paths;
}

std::vector<std::string> paths(const std::vector<File>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(file.path);
    return paths;
}

TEST(KokoroAneV3Manifest, SelectionKeepsPackagesSourceVocabularyAndTopLevelVoicesInOrder) {
    auto all = required();
    for (const auto* extra : {"notes/readme.txt", "fast/KokoroAlbert_32.mlpackage/model.json", "af_heart.bin",
                              "voices/af_bella.bin", "vocab.json", "decoder/readme.txt",
                              "other/x.mlpackage/y", "fast/native-source.json.bak", "README.md"})
        all.emplace_back(extra);
    auto expected = required();
    for (const auto* kept : {"fast/KokoroAlbert_32.mlpackage/model.json", "af_heart.bin", "vocab.json"})
        expected.emplace_back(kept);
    EXPECT_EQ(paths(selectedFiles(manifestWith(all))), expected);
}

TEST(KokoroAneV3Manifest, SelectionRefusesBadManifests) {
    struct Case {
        std::string name;
        std::function<void(Manifest&)> edit;
        std::string message;
    };
    const std::string incomplete = "KokoroAne download failed: Incomplete v3 manifest";
    const Case cases[] = {
        {"schema 2", [](Manifest& m) { m.schemaVersion = 2; },
         "KokoroAne download failed: Unsupported v3 manifest"},
        {"schema 2 and unsafe",
         [](Manifest& m) {
             m.schemaVersion = 2;
             m.files.push_back({"../x", 1, ""});
         },
         "KokoroAne download failed: Unsupported v3 manifest"},
        {"unsafe dropped kind",
         [](Manifest& m) {
             m.files.push_back({"notes//x", 1, ""});
         },
         unsafe("notes//x")},
        {"duplicate", [](Manifest& m) { m.files.push_back(m.files[1]); }, incomplete},
        {"no native source", [](Manifest& m) { m.files.erase(m.files.begin()); }, incomplete},
        {"no package", [](Manifest& m) { m.files.pop_back(); }, incomplete},
        {"package without its model",
         [](Manifest& m) { m.files.back().path = "decoder/KokoroDecoderPre_200.mlpackage/model.json"; },
         incomplete},
    };
    for (const auto& c : cases) {
        auto manifest = manifestWith(required());
        c.edit(manifest);
        EXPECT_EQ(failureMessage([&] { selectedFiles(manifest); }), c.message) << c.name;
    }
}

TEST(KokoroAneV3Manifest, DecodesRequiredKeysIgnoresOthersAndOmitsAbsentFields) {
    const auto manifest = decodeManifest(R"({"schema_version":1,"language":"en","extra":true,
        "base":{"repo_id":"o/r","revision":"abc","directory":"en","models":["A","B"]},
        "files":[{"path":"vocab.json","bytes":3,"sha256":"ff","more":1}]})");
    EXPECT_EQ(manifest.base.models, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(manifest.files, (std::vector<File>{{"vocab.json", 3, "ff"}}));
    EXPECT_EQ(decodeManifest(manifest.toJson().dump()), manifest);
    EXPECT_THROW(decodeManifest(R"({"schema_version":1,"language":"en","files":[]})"),
                 platform::JsonDecodeError);
    EXPECT_THROW(decodeManifest("{"), platform::JsonDecodeError);

    const auto entries = decodeTreeFiles(R"([{"type":"directory","path":"en/A.mlpackage"},
        {"type":"file","path":"en/x","size":null,"oid":"aa","lfs":{"oid":"bb","size":3,"pointerSize":130}}])");
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0],
              (TreeFile{"directory", "en/A.mlpackage", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(entries[1], (TreeFile{"file", "en/x", std::nullopt, "aa", TreeFile::LFS{"bb"}}));
    EXPECT_EQ(entries[0].toJson().dump(), R"({"path":"en/A.mlpackage","type":"directory"})");
    EXPECT_EQ(decodeTreeFiles(platform::encodeJson(entries).dump()), entries);
    EXPECT_THROW(decodeTreeFiles(R"([{"path":"en/x"}])"), platform::JsonDecodeError);
}

} // namespace
} // namespace corvenna::KokoroAneV3Assets
