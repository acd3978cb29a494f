#include "engine/foundation/data_file.h"
#include "platform/error.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;

TEST(DataFile, ReadsEveryByte) {
    TempDir temp;
    const std::string bytes("a\0b\xFF", 4);
    testing_support::writeFile(temp / "f.bin", bytes);
    EXPECT_EQ(readDataFile(temp / "f.bin"), bytes);
    testing_support::writeFile(temp / "empty", "");
    EXPECT_EQ(readDataFile(temp / "empty"), "");
}

TEST(DataFile, SaysWhyAFileCannotBeRead) {
    TempDir temp;
    struct Case {
        std::filesystem::path file;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {temp / "missing.json", ENOENT, "No such file or directory"},
        {temp.path(), EISDIR, "Is a directory"},
    };
    for (const Case& c : cases) {
        try {
            readDataFile(c.file);
            ADD_FAILURE() << c.file;
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.what(), "Cannot read " + c.file.string() + ": " + c.reason);
        }
    }
    try {
        readDataFile(temp / "vocab.json", "the vocabulary file ");
        ADD_FAILURE() << "read";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read the vocabulary file " +
                                                 (temp / "vocab.json").string() +
                                                 ": No such file or directory");
    }
}

TEST(DataFile, TextFilesMustBeUtf8) {
    TempDir temp;
    testing_support::writeFile(temp / "words.txt", "\xE4\xBB\x8A\xE6\x97\xA5\n");
    EXPECT_EQ(readTextDataFile(temp / "words.txt"), "\xE4\xBB\x8A\xE6\x97\xA5\n");
    testing_support::writeFile(temp / "bad.txt", "ok\n\xE4\xBB");
    try {
        readTextDataFile(temp / "bad.txt");
        ADD_FAILURE() << "read a file that is not UTF-8";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), EILSEQ);
        EXPECT_EQ(error.what(), "Cannot read " + (temp / "bad.txt").string() + ": not valid UTF-8 at byte 3");
    }
    EXPECT_EQ(testing_support::failureMessage([&] { readTextDataFile(temp / "bad.txt", "the word list "); }),
              "Cannot read the word list " + (temp / "bad.txt").string() + ": not valid UTF-8 at byte 3");
}

} // namespace
} // namespace corvenna
