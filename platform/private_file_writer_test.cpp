#include "platform/error.h"
#include "platform/private_file_writer.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace platform {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::ScopedUmask;
using testing_support::TempDir;
using testing_support::writeFile;

std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

TEST(PrivateFileWriter, WritesAFileOnlyItsOwnerCanRead) {
    TempDir dir;
    const ScopedUmask permissive(0);
    PrivateFileWriter writer(dir / "buffer.raw");
    writer.write(bytesOf("first "));
    writer.write(bytesOf("second"));
    writer.sync();
    writer.close();
    writer.close();
    EXPECT_EQ(writer.bytesWritten(), 12);
    EXPECT_EQ(readFile(dir / "buffer.raw"), "first second");
    EXPECT_EQ(fileMode(dir / "buffer.raw"), 0600u);
    EXPECT_THROW(writer.write(bytesOf("late")), SystemError);
}

TEST(PrivateFileWriter, NeverOpensWhatIsAlreadyAtTheName) {
    TempDir dir;
    writeFile(dir / "existing.raw", "keep");
    writeFile(dir / "target.raw", "victim");
    std::filesystem::create_symlink(dir / "target.raw", dir / "link.raw");
    std::filesystem::create_symlink(dir / "nowhere.raw", dir / "dangling.raw");
    for (const char* name : {"existing.raw", "link.raw", "dangling.raw"}) {
        SCOPED_TRACE(name);
        try {
            PrivateFileWriter writer(dir / name);
            ADD_FAILURE() << "opened " << name;
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), EEXIST);
        }
    }
    EXPECT_EQ(readFile(dir / "existing.raw"), "keep");
    EXPECT_EQ(readFile(dir / "target.raw"), "victim");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.raw"));
}

} // namespace
} // namespace platform
