#include "platform/resources.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace platform {
namespace {

using testing_support::TempDir;

void makeFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
}

void makeFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    testing_support::writeFile(path, "x");
}

TEST(Resources, FolderForEachWayTheProgramCanRun) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made under the temporary folder
        std::vector<std::string> files;
        std::string program;
        const char* override;
        std::optional<std::string> expected; // relative to the temporary folder, or absolute
    };
    const Case cases[] = {
        {"installed", {"usr/lib/lumaret"}, {}, "usr/bin/Lumaret", nullptr, "usr/lib/lumaret"},
        {"installed without its library folder", {"usr/bin"}, {}, "usr/bin/Lumaret", nullptr, std::nullopt},
        {"from the build tree",
         {"build/resources/bin"},
         {"build/CMakeCache.txt"},
         "build/app/ui/Lumaret",
         nullptr,
         "build/resources"},
        {"a test program two levels down",
         {"build/resources"},
         {"build/CMakeCache.txt"},
         "build/app/transcription/app_transcription_tests",
         nullptr,
         "build/resources"},
        {"the nearest build tree wins",
         {"outer/resources", "outer/inner/resources"},
         {"outer/CMakeCache.txt", "outer/inner/CMakeCache.txt"},
         "outer/inner/bench/tool",
         nullptr,
         "outer/inner/resources"},
        {"a build tree without resources",
         {"build/app"},
         {"build/CMakeCache.txt"},
         "build/app/x",
         nullptr,
         std::nullopt},
        {"a bin folder inside a build tree is not an installation",
         {"build/resources", "build/bin"},
         {"build/CMakeCache.txt"},
         "build/bin/tool",
         nullptr,
         "build/resources"},
        {"the override wins", {"usr/lib/lumaret"}, {}, "usr/bin/Lumaret", "/opt/other", "/opt/other"},
        {"an empty override is ignored", {"usr/lib/lumaret"}, {}, "usr/bin/Lumaret", "", "usr/lib/lumaret"},
        {"nowhere", {"somewhere"}, {}, "somewhere/tool", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& folder : c.folders)
            makeFolder(dir / folder);
        for (const auto& file : c.files)
            makeFile(dir / file);
        const auto found = Resources::folderFor(dir / c.program, c.override);
        if (!c.expected) {
            EXPECT_FALSE(found.has_value()) << *found;
            continue;
        }
        const std::filesystem::path expected =
            c.expected->starts_with("/") ? std::filesystem::path(*c.expected) : dir / *c.expected;
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, expected);
    }
}

TEST(Resources, ThisTestProgramFindsTheBuildTreesResourcesAndTheOverride) {
    {
        testing_support::ScopedEnv unset(std::string(Resources::kOverrideVariable), nullptr);
        const auto found = Resources::folder();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->filename(), "resources");
        EXPECT_TRUE(std::filesystem::exists(found->parent_path() / "CMakeCache.txt"));
    }
    TempDir dir;
    testing_support::ScopedEnv set(std::string(Resources::kOverrideVariable), dir.path().c_str());
    EXPECT_EQ(Resources::folder(), dir.path());
}

} // namespace
} // namespace platform
