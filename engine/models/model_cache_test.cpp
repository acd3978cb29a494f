#include "engine/models/model_cache.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// Writes the file, making its folders first.
void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    testing_support::writeFile(file, bytes);
}
using ID = RemoteFile::ContentID;

void makeBundle(const std::filesystem::path& bundle, const std::string& data = "model") {
    writeFile(bundle / "coremldata.bin", data);
}

std::string gitBlob(const std::string& content) {
    std::string data = "blob " + std::to_string(content.size());
    data.push_back('\0');
    return platform::crypto::hex(platform::crypto::sha1(data + content));
}

struct PrepareCase {
    const char* name;
    std::optional<std::string> marker;
    std::string revision;
    bool kept;
    std::optional<std::string> markerAfter;
};

TEST(ModelCache, PrepareForDownloadKeepsOnlyAFolderOfTheSameRevision) {
    const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    const PrepareCase cases[] = {
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"same pin with line feed", pinned + "\n", pinned, true, pinned + "\n"},
        {"same pin with blanks", "  " + pinned + " \n", pinned, true, "  " + pinned + " \n"},
        {"other pin", "0123", pinned, false, pinned + "\n"},
        {"main after a pin", pinned + "\n", "main", false, std::nullopt},
        {"pin without marker", std::nullopt, pinned, false, pinned + "\n"},
        {"marker not UTF-8", std::string("\xff\xfe", 2), pinned, false, pinned + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto folder = root / "repo";
        writeFile(folder / "Encoder.mlmodelc" / "coremldata.bin", "x");
        if (c.marker)
            writeFile(folder / ".corvenna-revision", *c.marker);
        ModelCache::prepareForDownload(folder, c.revision);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(std::filesystem::exists(folder / "Encoder.mlmodelc"), c.kept);
        const bool hasMarker = std::filesystem::exists(folder / ".corvenna-revision");
        EXPECT_EQ(hasMarker ? std::optional(readFile(folder / ".corvenna-revision")) : std::nullopt,
                  c.markerAfter);
    }
}

TEST(ModelCache, MissingIncompleteAndUndersizedFiles) {
    TempDir root;
    const auto folder = root.path();
    makeBundle(folder / "Good.mlmodelc");
    makeBundle(folder / "Partial.mlmodelc");
    writeFile(folder / "Partial.mlmodelc" / "weights" / "weight.bin.partial", "x");
    writeFile(folder / "NoData.mlmodelc" / "model.mil", "x");
    writeFile(folder / "File.mlmodelc", "not a folder");
    writeFile(folder / "vocab.json", "");
    const ModelNameSet names = {"Good.mlmodelc",   "Partial.mlmodelc", "NoData.mlmodelc", "File.mlmodelc",
                                "Absent.mlmodelc", "vocab.json",       "absent.json",     "../outside.json"};
    EXPECT_EQ(ModelCache::missingModels(folder, names),
              (std::vector<std::string>{"../outside.json", "Absent.mlmodelc", "absent.json"}));
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names),
              (std::vector<std::string>{"../outside.json", "Absent.mlmodelc", "File.mlmodelc",
                                        "NoData.mlmodelc", "Partial.mlmodelc", "absent.json"}));

    writeFile(folder / "v2" / "short.bin", "12345");
    const std::vector<RemoteFile> remote = {
        {"sub/v2/short.bin", 10, std::nullopt},
        {"sub/missing.bin", 100, std::nullopt},
        {"sub/empty.bin", 0, std::nullopt},
        {"sub/vocab.json", 0, std::nullopt},
    };
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder, "sub"),
              (std::vector<std::string>{"missing.bin (0/100 bytes)", "v2/short.bin (5/10 bytes)"}));
}

struct MatchCase {
    const char* name;
    RemoteFile listed;
    bool matches;
};

TEST(ModelCache, MatchesContentBySizeAndHash) {
    TempDir root;
    const std::string content = "model weights";
    writeFile(root / "w.bin", content);
    writeFile(root / "empty.txt", "");
    std::filesystem::create_symlink(root / "w.bin", root / "link.bin");
    const std::string sha = platform::crypto::sha256Hex(content);
    std::string upper = sha;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const MatchCase cases[] = {
        {"SHA-256", {"w.bin", 13, ID{ID::Kind::lfsSHA256, sha}}, true},
        {"upper-case digest", {"w.bin", 13, ID{ID::Kind::lfsSHA256, upper}}, true},
        {"unknown size skips the size test", {"w.bin", -1, ID{ID::Kind::lfsSHA256, sha}}, true},
        {"other size", {"w.bin", 12, ID{ID::Kind::lfsSHA256, sha}}, false},
        {"short digest", {"w.bin", 13, ID{ID::Kind::lfsSHA256, sha.substr(1)}}, false},
        {"digest with another letter", {"w.bin", 13, ID{ID::Kind::lfsSHA256, "g" + sha.substr(1)}}, false},
        {"no identity", {"w.bin", 13, std::nullopt}, false},
        {"git blob", {"w.bin", 13, ID{ID::Kind::gitBlobSHA1, gitBlob(content)}}, true},
        {"git blob of an empty file", {"empty.txt", 0, ID{ID::Kind::gitBlobSHA1, gitBlob("")}}, true},
        {"symbolic link", {"link.bin", 13, ID{ID::Kind::lfsSHA256, sha}}, false},
        {"missing", {"gone.bin", 13, ID{ID::Kind::lfsSHA256, sha}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelCache::hasMatchingContent(c.listed, root / c.listed.path), c.matches);
    }
    EXPECT_EQ(gitBlob(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST(ModelCache, RecognisesMissingFileErrors) {
    const auto nestedIn = [](std::exception_ptr inner) {
        try {
            try {
                std::rethrow_exception(inner);
            } catch (...) {
                std::throw_with_nested(std::runtime_error("wrapper"));
            }
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    EXPECT_TRUE(ModelCache::isMissingFile(
        std::make_exception_ptr(ModelFileError(ModelFileError::Code::fileReadNoSuchFile, "x", "gone"))));
    EXPECT_TRUE(
        ModelCache::isMissingFile(nestedIn(std::make_exception_ptr(platform::SystemError("open", ENOENT)))));
    EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(
        std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory)))));
    EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(platform::SystemError("open", EACCES))));
    EXPECT_FALSE(ModelCache::isMissingFile(
        std::make_exception_ptr(ModelFileError(ModelFileError::Code::fileReadCorruptFile, "x", "bad"))));
}

TEST(ModelCache, PurgeAndLayoutMessages) {
    TempDir root;
    testing::internal::CaptureStderr();
    ModelCache::purgeCorruptedCache(root / "never-made");
    makeBundle(root / "repo" / "A.mlmodelc");
    ModelCache::purgeCorruptedCache(root / "repo");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // info lines are not mirrored; no warning
    EXPECT_FALSE(std::filesystem::exists(root / "repo"));

    writeFile(root / "Encoder.mlmodelc", "file");
    std::filesystem::create_directories(root / "Empty.mlmodelc");
    struct Case {
        std::string name;
        ModelFileError::Code code;
        std::string message;
    };
    const Case cases[] = {
        {"Absent.mlmodelc", ModelFileError::Code::fileNoSuchFile, "Model file not found: Absent.mlmodelc"},
        {"Encoder.mlmodelc", ModelFileError::Code::fileReadCorruptFile,
         "Model path is not a directory: Encoder.mlmodelc"},
        {"Empty.mlmodelc", ModelFileError::Code::fileReadCorruptFile,
         "Missing coremldata.bin in model: Empty.mlmodelc"},
    };
    for (const auto& c : cases) {
        try {
            ModelCache::validateCompiledModelLayout(root / c.name, c.name);
            FAIL() << c.name;
        } catch (const ModelFileError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ModelCache, AFolderHoldingAnOnnxModelIsComplete) {
    TempDir root;
    const auto folder = root.path();
    writeFile(folder / "Vad.mlmodelc" / "model.onnx", "onnx");
    writeFile(folder / "Vad.mlmodelc" / "model.json", "{}");
    writeFile(folder / "Decoder.mlmodelc" / "prefill.onnx", "onnx");
    writeFile(folder / "Decoder.mlmodelc" / "step.onnx", "onnx");
    writeFile(folder / "Partial.mlmodelc" / "model.onnx.partial", "on");
    writeFile(folder / "Partial.mlmodelc" / "model.json", "{}");
    writeFile(folder / "Downloading.mlmodelc" / "model.onnx", "onnx");
    writeFile(folder / "Downloading.mlmodelc" / "weights.bin.partial", "x");
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(folder / "Vad.mlmodelc", "Vad.mlmodelc"));
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(folder / "Decoder.mlmodelc", "Decoder.mlmodelc"));
    EXPECT_EQ(ModelCache::incompleteFiles(
                  folder, {"Vad.mlmodelc", "Decoder.mlmodelc", "Partial.mlmodelc", "Downloading.mlmodelc"}),
              (std::vector<std::string>{"Downloading.mlmodelc", "Partial.mlmodelc"}));
}

TEST(ModelCache, CreatesFoldersThroughBlockingFilesOnlyInsideTheRoot) {
    TempDir root;
    const auto models = root / "Models";
    writeFile(models / "family", "stray file");
    ModelCache::createDirectoryRobustly(models / "family" / "160ms" / "sub", models);
    EXPECT_TRUE(std::filesystem::is_directory(models / "family" / "160ms" / "sub"));

    // A file above the models root is not ours: it stays, and the folder is not made.
    writeFile(root / "blocked", "user data");
    EXPECT_THROW(
        ModelCache::createDirectoryRobustly(root / "blocked" / "Models" / "x", root / "blocked" / "Models"),
        std::filesystem::filesystem_error);
    EXPECT_EQ(readFile(root / "blocked"), "user data");
}

TEST(ModelCache, AdoptsMatchingLegacyFilesAndRemovesTheRest) {
    TempDir root;
    const auto folder = root / "diarizer";
    const std::string pin = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    makeBundle(folder / "Good.mlmodelc", "good");
    writeFile(folder / "Good.mlmodelc" / "extra.bin", "not listed, kept inside a good bundle");
    makeBundle(folder / "Bad.mlmodelc", "stale");
    makeBundle(folder / "Unlisted.mlmodelc");
    writeFile(folder / "config.json", "{}");
    writeFile(folder / "config.json.partial", "leftover");
    writeFile(folder / "stray.txt", "stray");
    writeFile(folder / "stray.txt.partial", "leftover");

    ASSERT_TRUE(ModelCache::legacyCacheContents(folder, pin).has_value());
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "main").has_value());

    const std::vector<RemoteFile> listed = {
        {"Good.mlmodelc/coremldata.bin", 4, ID{ID::Kind::lfsSHA256, platform::crypto::sha256Hex("good")}},
        {"Bad.mlmodelc/coremldata.bin", 3, ID{ID::Kind::lfsSHA256, platform::crypto::sha256Hex("new")}},
        {"config.json", 2, ID{ID::Kind::gitBlobSHA1, gitBlob("{}")}},
    };
    ModelCache::adoptLegacyCache(folder, pin, listed, std::nullopt);

    EXPECT_TRUE(std::filesystem::exists(folder / "Good.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Good.mlmodelc" / "extra.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Bad.mlmodelc"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Unlisted.mlmodelc"));
    EXPECT_EQ(readFile(folder / "config.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(folder / "config.json.partial"));
    EXPECT_FALSE(std::filesystem::exists(folder / "stray.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "stray.txt.partial"));
    EXPECT_EQ(readFile(folder / ".corvenna-revision"), pin + "\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, pin).has_value()); // adopted once only
}

} // namespace
} // namespace corvenna
