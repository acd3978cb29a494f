#include "platform/user_defaults.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(UserDefaults, LivesInTheConfigFolderAndIsSharedBetweenInstances) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    UserDefaults first;
    EXPECT_EQ(first.file(), dir / "Vellorquin" / "user-defaults.json");
    EXPECT_FALSE(first.flag("didCompleteWelcomeGuideV1")) << "a missing file means the flag is not set";

    first.set("didCompleteWelcomeGuideV1", true);
    first.set("meetingTranslationEngine", "apertium");
    UserDefaults second;
    EXPECT_TRUE(second.flag("didCompleteWelcomeGuideV1"));
    EXPECT_EQ(second.stringValue("meetingTranslationEngine"), "apertium");
    EXPECT_EQ(fileMode(dir / "Vellorquin"), 0700u);
    EXPECT_EQ(fileMode(second.file()), 0600u);

    second.remove("didCompleteWelcomeGuideV1");
    EXPECT_FALSE(first.boolValue("didCompleteWelcomeGuideV1").has_value());
    EXPECT_EQ(first.stringValue("meetingTranslationEngine"), "apertium");
}

TEST(UserDefaults, ValuesOfAnotherTypeReadAsMissing) {
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    defaults.set("flag", "yes");
    defaults.set("name", 3);
    EXPECT_FALSE(defaults.boolValue("flag").has_value());
    EXPECT_FALSE(defaults.flag("flag"));
    EXPECT_FALSE(defaults.stringValue("name").has_value());
}

TEST(UserDefaults, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
    TempDir dir;
    for (const char* damaged : {"{not json", "[true]", ""}) {
        SCOPED_TRACE(damaged);
        writeFile(dir / "defaults.json", damaged);
        UserDefaults defaults(dir / "defaults.json");
        EXPECT_FALSE(defaults.flag("didCompleteWelcomeGuideV1"));
        defaults.set("didCompleteWelcomeGuideV1", true);
        EXPECT_TRUE(defaults.flag("didCompleteWelcomeGuideV1"));
        EXPECT_EQ(parseJson(readFile(dir / "defaults.json")), Json({{"didCompleteWelcomeGuideV1", true}}));
    }
}

TEST(UserDefaults, AWriteThatCannotReachItsFolderThrows) {
    TempDir dir;
    writeFile(dir / "occupied", "a file where the folder should be");
    UserDefaults defaults(dir / "occupied" / "defaults.json");
    EXPECT_THROW(defaults.set("key", true), Error);
    EXPECT_FALSE(defaults.flag("key"));
}

} // namespace
} // namespace platform
