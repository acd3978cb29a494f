#include "app/library/set_aside_libraries.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::writeFile;

// The copies set aside name a recording as their JSON text does, "/" escaped or not, however broken the rest
// of the text is; files that are not such copies name nothing.
TEST(SetAsideLibraries, ACopyNamesTheRecordingsItsTextHolds) {
    testing_support::TempDir dir;
    const std::string escaped = "/home/ann/Meeting Recordings/A.m4a";
    const std::string plain = "/home/ann/.local/share/Vellorquin/Recordings/B.wav";
    const std::string other = "/home/ann/.local/share/Vellorquin/Recordings/C.wav";
    writeFile(SetAsideLibraries::newCopy(dir.path()),
              R"({"history":[{"audioPath":"\/home\/ann\/Meeting Recordings\/A.m4a"},{"audioPath":")" + plain +
                  R"("},{"title":)"); // cut short
    writeFile(dir / "library.json", R"({"history":[{"audioPath":")" + other + R"("}]})");
    writeFile(dir / "library-unreadable-notes.json", R"({"audioPath":")" + other + R"("})");

    const SetAsideLibraries copies(dir.path());
    EXPECT_TRUE(copies.names(escaped));
    EXPECT_TRUE(copies.names(plain));
    EXPECT_FALSE(copies.names(other)) << "only the copies set aside count";
    EXPECT_FALSE(copies.names("/home/ann/.local/share/Vellorquin/Recordings/B")) << "a whole path, quoted";
    EXPECT_FALSE(SetAsideLibraries(dir / "nowhere").names(plain));
}

} // namespace
} // namespace vellorquin
