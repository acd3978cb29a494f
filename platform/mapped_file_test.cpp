#include "platform/error.h"
#include "platform/mapped_file.h"
#include "testing/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

std::string text(const MappedFile& mapped) {
    return {reinterpret_cast<const char*>(mapped.bytes().data()), mapped.size()};
}

TEST(MappedFile, MapsTheWholeFileAndStaysReadableAfterTheFileIsRemoved) {
    TempDir dir;
    const std::string contents(100000, 'a');
    writeFile(dir / "samples.raw", contents + "end");
    MappedFile mapped(dir / "samples.raw");
    std::filesystem::remove(dir / "samples.raw");
    EXPECT_EQ(mapped.size(), contents.size() + 3);
    EXPECT_EQ(text(mapped), contents + "end");

    MappedFile moved(std::move(mapped));
    EXPECT_EQ(mapped.size(), 0u);
    EXPECT_EQ(text(moved).substr(100000), "end");
}

TEST(MappedFile, AnEmptyFileMapsToNoBytes) {
    TempDir dir;
    writeFile(dir / "empty.raw", "");
    const MappedFile mapped(dir / "empty.raw");
    EXPECT_EQ(mapped.size(), 0u);
    EXPECT_TRUE(mapped.bytes().empty());
}

TEST(MappedFile, RefusesWhatIsNotARegularFileOfItsOwn) {
    TempDir dir;
    writeFile(dir / "real.raw", "data");
    std::filesystem::create_symlink(dir / "real.raw", dir / "link.raw");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"missing.raw", "link.raw", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(MappedFile(dir / name), SystemError);
    }
}

} // namespace
} // namespace platform
