#include "engine/asr/vocabulary/arpa_line_reader.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(ARPALineReader, SplitsLinesAcrossBlockBoundaries) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += " line " + std::to_string(i) + "\t\r\n";
    writeFile(dir / "long.txt", bytes + "\n\nlast");
    const auto reader = ARPALineReader::open(dir / "long.txt");
    ASSERT_TRUE(reader);
    for (int i = 0; i < 20000; ++i) {
        const auto line = reader->readLine();
        ASSERT_TRUE(line);
        ASSERT_EQ(line->text, "line " + std::to_string(i));
    }
    EXPECT_EQ(reader->readLine()->text, "");
    EXPECT_EQ(reader->readLine()->text, "");
    EXPECT_EQ(reader->readLine()->text, "last");
    EXPECT_FALSE(reader->readLine());
}

} // namespace
} // namespace corvenna
