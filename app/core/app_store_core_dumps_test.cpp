#include "app/library/library_state.h"
#include "app/library/library_vault.h"
#include "platform/crypto.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>

namespace vellorquin {
namespace {

using testing_support::readFile;

// Whether a file in `folder` holds `text`.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && readFile(entry.path()).find(text) != std::string::npos)
            return true;
    return false;
}

// A real run over an encrypted library, aborted with core dumps allowed (testing/core_dump_probe.cpp), is not
// dumpable from before its library is read, and leaves no core file; a plain library's run keeps them as the
// user allowed them, its core holding the saved text and the dictation not saved yet. Where the kernel hands
// cores to a program or a folder of its own, only the dumpable state is looked at.
TEST(AppStoreCoreDumps, AnEncryptedLibrarysRunLeavesNone) {
    const std::string pattern = readFile("/proc/sys/kernel/core_pattern");
    const bool coresBesideTheProcess = !pattern.starts_with('|') && pattern.find('/') == std::string::npos;
    if (!coresBesideTheProcess)
        std::cout << "core_pattern \"" << pattern << "\": no core file to look for\n";
    const std::string saved = "Halvorsen freight quotes arrive Thursday morning.";
    const std::string unsaved = "Marisol wants the spreadsheet reconciled before the audit.";
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        testing_support::TempDir dir;
        const std::string key = platform::crypto::randomBytes(platform::crypto::kAes256KeySize);
        const LibraryVault vault(
            dir / "Library", [&key](platform::UnlockPrompt) -> std::optional<std::string> { return key; },
            nullptr);
        std::filesystem::create_directories(dir / "Library");
        LibraryState library;
        Transcript entry;
        entry.title = "Freight";
        entry.raw = entry.text = saved;
        library.history = {entry};
        vault.save(library.encoded());
        if (encrypted) {
            vault.enableEncryption();
            testing_support::writeFile(dir / "key", key);
        }
        testing_support::writeFile(dir / "dictation.txt", unsaved);
        std::filesystem::create_directories(dir / "cores");

        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kCoreDumpProbe;
        options.arguments = {dir.path().string()};
        options.environment = platform::currentEnvironment();
        options.workingDirectory = dir / "cores";
        options.standardOutput = platform::Redirect::pipe();
        platform::Subprocess probe(options);
        const platform::ReadResult said = probe.readToEnd(testing_support::kHangLimit);
        const std::optional<platform::ExitStatus> ended = probe.waitFor(testing_support::kHangLimit);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(*ended, (platform::ExitStatus{platform::ExitStatus::Reason::uncaughtSignal, SIGABRT}));
        // An encrypted library's first, as its key is read: out of core dumps before anything is decrypted.
        EXPECT_EQ(said.bytes, encrypted ? "dumpable 0\ndumpable 0\n" : "dumpable 1\n");
        if (!coresBesideTheProcess)
            continue;
        EXPECT_EQ(anyFileHolds(dir / "cores", saved), !encrypted);
        EXPECT_EQ(anyFileHolds(dir / "cores", unsaved), !encrypted);
        if (encrypted) {
            EXPECT_TRUE(std::filesystem::is_empty(dir / "cores")) << "no core file at all";
        }
    }
}

} // namespace
} // namespace vellorquin
