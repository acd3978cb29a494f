#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_cache_migration.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

const std::vector<std::string> stages{"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc",
                                      "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
                                      "KokoroNoise_v2.mlmodelc",  "KokoroVocoder.mlmodelc",
                                      "KokoroTail_v2.mlmodelc"};
constexpr const char* flexible = R"({"shapes": {"input_ids": {"ranges": [[1, 1], [1, 512]]}}})";

void writeBundle(const fs::path& bundle, bool current, const std::string& mark) {
    fs::create_directories(bundle);
    writeFile(bundle / "model.onnx", mark);
    if (current)
        writeFile(bundle / "model.json", flexible);
    else
        fs::remove(bundle / "model.json");
}

class KokoroAneModelCacheMigrationTest : public ::testing::Test {
protected:
    fs::path repo() const { return dir_ / "kokoro-speech-coreml" / "en"; }

    void writeAll(bool current, const std::string& mark = "old") {
        for (const auto& name : stages)
            writeBundle(repo() / name, current, mark);
    }

    KokoroAneModelCacheMigrationCoordinator coordinator(std::function<void()> download) {
        return KokoroAneModelCacheMigrationCoordinator([this, download](Repo repo, const fs::path& models,
                                                                        const DownloadProgressHandler&,
                                                                        std::stop_token) {
            EXPECT_EQ(repo, Repo::kokoroAne);
            EXPECT_EQ(models, dir_.path());
            ++downloads_;
            download();
        });
    }

    // The download writes these bundles anew, current or not.
    std::function<void()> writes(std::vector<std::pair<std::string, bool>> bundles) {
        return [this, bundles] {
            for (const auto& [name, current] : bundles)
                writeBundle(repo() / name, current, "new");
        };
    }

    void repair(KokoroAneModelCacheMigrationCoordinator& c) {
        c.repairIfNeeded(Repo::kokoroAne, dir_.path(), repo());
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(repo())) {
            if (entry.path().string().ends_with(KokoroAneModelCacheMigrationCoordinator::backupSuffix))
                names.push_back(entry.path().filename());
        }
        return names;
    }

    std::string mark(const std::string& name) const { return readFile(repo() / name / "model.onnx"); }

    TempDir dir_;
    int downloads_ = 0;
    testing_support::LogRecorder log_;
};

TEST(KokoroAneModelCompatibility, TheModelDescriptionMarksCurrentBundles) {
    TempDir dir;
    struct Case {
        const char* json; // none: no model.json
        bool current;
    };
    const Case cases[] = {
        {flexible, true},
        {R"({"shapes": {"x": {"enumerated": [[1, 8], [1, 16]]}}})", true},
        {R"({"functions": {"f": {"shapes": {"x": {"ranges": [[1, 4]]}}}}})", true},
        {R"({"shapes": {"x": {"shape": [1, 8]}}})", false},
        {R"({"outputs": ["audio"]})", false},
        {"not json", false},
        {nullptr, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto bundle = dir / ("b" + std::to_string(i++));
        fs::create_directories(bundle);
        if (c.json)
            writeFile(bundle / "model.json", c.json);
        EXPECT_EQ(KokoroAneModelCompatibility::hasFlexibleShapes(bundle), c.current)
            << (c.json ? c.json : "none");
    }
    fs::create_directories(dir / "folder.json" / "model.json");
    EXPECT_FALSE(KokoroAneModelCompatibility::hasFlexibleShapes(dir / "folder.json"));
}

TEST_F(KokoroAneModelCacheMigrationTest, CurrentOrMissingBundlesAreLeftAlone) {
    writeAll(true);
    fs::remove_all(repo() / "KokoroTail_v2.mlmodelc");
    auto c = coordinator([] { FAIL() << "no download"; });
    repair(c);
    EXPECT_EQ(downloads_, 0);
    EXPECT_TRUE(log_.messages("KokoroAneModelCacheMigration").empty());
    EXPECT_FALSE(fs::exists(repo() / "KokoroTail_v2.mlmodelc"));
}

TEST_F(KokoroAneModelCacheMigrationTest, LegacyBundlesAreMovedAsideReplacedAndTheirBackupsDeleted) {
    writeAll(true);
    writeBundle(repo() / "KokoroVocoder.mlmodelc", false, "old");
    fs::remove(repo() / "KokoroAlbert.mlmodelc" / "model.json");
    auto c = coordinator([this] {
        // Both stale bundles are aside before the download starts.
        EXPECT_EQ(leftovers().size(), 2U);
        EXPECT_FALSE(fs::exists(repo() / "KokoroAlbert.mlmodelc"));
        writes({{"KokoroAlbert.mlmodelc", true}, {"KokoroVocoder.mlmodelc", true}})();
    });
    repair(c);
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(mark("KokoroAlbert.mlmodelc"), "new");
    EXPECT_EQ(mark("KokoroVocoder.mlmodelc"), "new");
    EXPECT_EQ(mark("KokoroTail_v2.mlmodelc"), "old");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(log_.messages("KokoroAneModelCacheMigration"),
              (std::vector<std::string>{
                  "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                  "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc",
                  "Kokoro ANE flexible-shape cache migration completed"}));
}

TEST_F(KokoroAneModelCacheMigrationTest, AFailedDownloadPutsTheOldBundlesBack) {
    writeAll(true);
    writeBundle(repo() / "KokoroVocoder.mlmodelc", false, "old");
    writeBundle(repo() / "KokoroAlbert.mlmodelc", false, "old");
    auto c = coordinator([this] {
        writeBundle(repo() / "KokoroAlbert.mlmodelc", false, "partial");
        throw std::runtime_error("network down");
    });
    EXPECT_THROW(
        try { repair(c); } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "network down");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(mark("KokoroAlbert.mlmodelc"), "old");
    EXPECT_EQ(mark("KokoroVocoder.mlmodelc"), "old");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, ReplacementsStillLegacyRollBackAndAreNamed) {
    writeAll(true);
    writeBundle(repo() / "KokoroVocoder.mlmodelc", false, "old");
    writeBundle(repo() / "KokoroAlbert.mlmodelc", false, "old");
    auto c = coordinator(writes({{"KokoroAlbert.mlmodelc", true}, {"KokoroVocoder.mlmodelc", false}}));
    try {
        repair(c);
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(std::string(error.what()), "KokoroAne download failed: Replacement bundles still lack "
                                             "FlexibleShapeInformation: KokoroVocoder.mlmodelc");
    }
    EXPECT_EQ(mark("KokoroAlbert.mlmodelc"), "old");
    EXPECT_EQ(mark("KokoroVocoder.mlmodelc"), "old");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, ARepairStoppedAfterTheMoveIsUndoneThenRunAgain) {
    writeAll(true);
    writeBundle(repo() / "KokoroTail_v2.mlmodelc", false, "old");
    fs::rename(repo() / "KokoroTail_v2.mlmodelc",
               repo() / ("KokoroTail_v2.mlmodelc" +
                         std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix)));
    auto c = coordinator(writes({{"KokoroTail_v2.mlmodelc", true}}));
    repair(c);
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(mark("KokoroTail_v2.mlmodelc"), "new");
    EXPECT_TRUE(leftovers().empty());
    const auto messages = log_.messages("KokoroAneModelCacheMigration");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(),
              "Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc");
}

TEST_F(KokoroAneModelCacheMigrationTest, ARepairStoppedAfterTheDownloadOnlyLosesItsBackups) {
    writeAll(true);
    writeBundle(repo() / ("KokoroTail_v2.mlmodelc" +
                          std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix)),
                false, "old");
    auto c = coordinator([] { FAIL() << "no download"; });
    repair(c);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(log_.messages("KokoroAneModelCacheMigration").empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, OtherFilesOfTheRepositoryAreNeverMoved) {
    writeAll(false);
    writeFile(repo() / "vocab.json", "{}");
    writeFile(repo() / "af_heart.bin", "voice");
    std::vector<std::pair<std::string, bool>> all;
    for (const auto& name : stages)
        all.emplace_back(name, true);
    auto c = coordinator([this, all] {
        EXPECT_TRUE(fs::exists(repo() / "vocab.json"));
        EXPECT_TRUE(fs::exists(repo() / "af_heart.bin"));
        writes(all)();
    });
    repair(c);
    EXPECT_EQ(readFile(repo() / "af_heart.bin"), "voice");
    for (const auto& name : stages)
        EXPECT_EQ(mark(name), "new");
}

} // namespace
} // namespace corvenna
