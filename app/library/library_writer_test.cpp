#include "app/library/library_state.h"
#include "app/library/library_writer.h"
#include "platform/crypto.h"
#include "testing/child_output.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

LibraryState documentNumber(int n) {
    LibraryState document;
    document.settings.language = "n" + std::to_string(n);
    return document;
}

int numberOf(const LibraryState& document) {
    return std::stoi(document.settings.language.substr(1));
}

// A library folder as the application's start leaves it (the writer's saves never make it).
struct Folder {
    Folder() { std::filesystem::create_directory(root); }

    TempDir dir;
    std::filesystem::path root = dir / "Library";
    std::string key = platform::crypto::randomBytes(platform::crypto::kAes256KeySize);
    LibraryVault vault{root, [this](platform::UnlockPrompt) -> std::optional<std::string> { return key; },
                       nullptr};
    std::optional<LibraryState> loaded() const {
        const auto bytes = vault.load();
        if (!bytes)
            return std::nullopt;
        return LibraryState::decode(*bytes);
    }
};

TEST(LibraryWriter, SavesAskedForInOneTurnAreOneSaveOfTheLast) {
    Folder f;
    platform::ManualMainQueue queue;
    std::vector<int> written;
    LibraryWriter writer(
        queue, f.vault,
        [&](const std::shared_ptr<const LibraryState>& document, const std::exception_ptr& failure) {
            EXPECT_FALSE(failure);
            written.push_back(numberOf(*document));
        });
    std::vector<std::pair<int, bool>> outcomes;
    for (int n = 1; n <= 3; ++n)
        writer.save(
            std::make_shared<const LibraryState>(documentNumber(n)),
            [&outcomes, n](const std::exception_ptr& failure) { outcomes.emplace_back(n, !failure); });
    EXPECT_TRUE(writer.busy());
    EXPECT_FALSE(f.loaded()) << "nothing is written within the turn that asked";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(written, std::vector<int>{3});
    EXPECT_EQ(outcomes, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
    EXPECT_EQ(numberOf(f.loaded().value()), 3);
    EXPECT_FALSE(writer.busy());

    // Turns apart, each change is its own save, in order.
    for (int n = 4; n <= 6; ++n) {
        writer.save(std::make_shared<const LibraryState>(documentNumber(n)));
        ASSERT_TRUE(queue.runUntilIdle());
    }
    EXPECT_EQ(written, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(numberOf(f.loaded().value()), 6);
}

TEST(LibraryWriter, TheNewestDocumentIsTheLastWrittenWhateverTheWriterWasDoing) {
    Folder f;
    platform::ManualMainQueue queue;
    std::vector<int> written;
    LibraryWriter writer(queue, f.vault,
                         [&](const std::shared_ptr<const LibraryState>& document, const std::exception_ptr&) {
                             written.push_back(numberOf(*document));
                         });
    // Turns run one after another without waiting for the writer, so saves queue up behind each other.
    for (int n = 1; n <= 50; ++n) {
        writer.save(std::make_shared<const LibraryState>(documentNumber(n)));
        queue.runUntil([] { return true; });
    }
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 50);
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_EQ(numberOf(f.loaded().value()), 50);
}

// The dictation's and the Vocabulary page's way of saving: the history and the vocabulary shown change on the
// main thread while the writer encodes the snapshots handed to it, which share their runs. Every document
// written is exactly what was handed over, and the last is on disk.
TEST(LibraryWriter, EachDocumentWrittenIsTheSnapshotHandedOverWhileTheListsChange) {
    Folder f;
    platform::ManualMainQueue queue;
    std::map<const LibraryState*, std::string> handedOver; // each snapshot's text when it was handed over
    std::vector<std::shared_ptr<const LibraryState>> kept; // so that no address is used twice
    int written = 0;
    LibraryWriter writer(
        queue, f.vault,
        [&](const std::shared_ptr<const LibraryState>& document, const std::exception_ptr& failure) {
            EXPECT_FALSE(failure);
            EXPECT_TRUE(document->encoded() == handedOver.at(document.get()))
                << "changed after the hand-over";
            ++written;
        });
    LibraryState shown;
    for (int n = 0; n < 3'000; ++n) {
        Transcript entry;
        entry.text = "Entry " + std::to_string(n) + ".";
        entry.raw = entry.text;
        shown.history.push_back(std::move(entry));
        shown.vocabulary.push_back({platform::Uuid::random(), "Term " + std::to_string(n), ""});
    }
    for (int save = 0; save < 40; ++save) {
        if (save % 5 == 0)
            shown.history.insert(shown.history.begin(), Transcript{});
        shown.history.edit(static_cast<std::size_t>(save * 71) % shown.history.size(),
                           [save](Transcript& entry) { entry.text = "Saved " + std::to_string(save) + "."; });
        // The page's Add, an entry's Save and Remove.
        shown.vocabulary.push_back({platform::Uuid::random(), "Added " + std::to_string(save), ""});
        shown.vocabulary.edit(
            static_cast<std::size_t>(save * 53) % shown.vocabulary.size(),
            [save](VocabularyEntry& entry) { entry.replacement = "Saved " + std::to_string(save); });
        shown.vocabulary.erase(shown.vocabulary.begin() + (save * 97) % 2'000);
        auto document = std::make_shared<const LibraryState>(shown);
        handedOver[document.get()] = document->encoded();
        kept.push_back(document);
        writer.save(document);
        // The next changes are made while this document is encoded.
        queue.runUntil([] { return true; });
    }
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_GT(written, 0);
    EXPECT_EQ(f.loaded().value(), shown);
    for (const auto& document : kept) // also those that a newer document replaced before they were written
        EXPECT_TRUE(document->encoded() == handedOver.at(document.get())) << "changed after the hand-over";
}

TEST(LibraryWriter, JobsRunAfterTheSavesAskedForBeforeThem) {
    Folder f;
    platform::ManualMainQueue queue;
    LibraryWriter writer(queue, f.vault);
    writer.save(std::make_shared<const LibraryState>(documentNumber(1)));
    std::optional<int> seen;
    writer.run(
        [&](const LibraryVault& vault) { seen = numberOf(LibraryState::decode(vault.load().value())); });
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(seen, 1);
}

// A save nobody asked for just now (a retry) reads an encrypted library's key without asking to unlock its
// store; one that carries a document whose save may ask, in the same turn or replacing it while it waited,
// may ask. The first save of each case is held in its key lookup while the turns after it are handed over.
TEST(LibraryWriter, ASaveMayAskForTheKeyWhenAnyDocumentItCarriesMay) {
    using Prompt = platform::UnlockPrompt;
    struct Case {
        const char* name;
        std::vector<std::vector<Prompt>> turns;
        std::vector<Prompt> asked; // by the key lookup of each save written
    } cases[] = {
        {"a retry alone", {{Prompt::never}}, {Prompt::never}},
        {"a retry, then a change in its turn", {{Prompt::never, Prompt::allowed}}, {Prompt::allowed}},
        {"a change, then a retry in its turn", {{Prompt::allowed, Prompt::never}}, {Prompt::allowed}},
        {"a retry waiting, replaced by a change",
         {{Prompt::allowed}, {Prompt::never}, {Prompt::allowed}},
         {Prompt::allowed, Prompt::allowed}},
        {"a change waiting, replaced by a retry",
         {{Prompt::never}, {Prompt::allowed}, {Prompt::never}},
         {Prompt::never, Prompt::allowed}},
        {"retries only", {{Prompt::never}, {Prompt::never}, {Prompt::never}}, {Prompt::never, Prompt::never}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string key = platform::crypto::randomBytes(platform::crypto::kAes256KeySize);
        std::mutex mutex;
        std::condition_variable released;
        bool holding = false;
        std::vector<Prompt> asked;
        const LibraryVault vault(
            dir / "Library",
            [&](Prompt prompt) -> std::optional<std::string> {
                std::unique_lock lock(mutex);
                asked.push_back(prompt);
                released.wait(lock, [&] { return !holding; });
                return key;
            },
            nullptr);
        vault.save(documentNumber(0).encoded());
        vault.enableEncryption();
        asked.clear();
        holding = true;

        platform::ManualMainQueue queue;
        LibraryWriter writer(queue, vault);
        for (const std::vector<Prompt>& turn : c.turns) {
            for (const Prompt prompt : turn)
                writer.save(std::make_shared<const LibraryState>(documentNumber(1)), {}, prompt);
            ASSERT_TRUE(queue.runOne()); // hands the turn's save over
            ASSERT_TRUE(testing_support::eventually([&] {
                const std::lock_guard lock(mutex);
                return !asked.empty();
            }));
        }
        {
            const std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
        ASSERT_TRUE(queue.runUntilIdle());
        const auto named = [](const std::vector<Prompt>& prompts) {
            std::vector<std::string> names;
            for (const Prompt prompt : prompts)
                names.emplace_back(prompt == Prompt::allowed ? "may ask" : "never asks");
            return names;
        };
        EXPECT_EQ(named(asked), named(c.asked));
    }
}

TEST(LibraryWriter, AFailedSaveReachesItsCallersAndTheReport) {
    Folder f;
    platform::ManualMainQueue queue;
    int reports = 0;
    LibraryWriter writer(queue, f.vault,
                         [&](const std::shared_ptr<const LibraryState>&, const std::exception_ptr& failure) {
                             EXPECT_TRUE(failure);
                             ++reports;
                         });
    LibraryState notFinite;
    notFinite.modes.front().tone = std::numeric_limits<double>::infinity();
    std::vector<bool> outcomes;
    writer.save(std::make_shared<const LibraryState>(documentNumber(1)),
                [&](const std::exception_ptr& failure) { outcomes.push_back(!failure); });
    writer.save(std::make_shared<const LibraryState>(notFinite),
                [&](const std::exception_ptr& failure) { outcomes.push_back(!failure); });
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false})) << "one save carried both documents";
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(f.loaded());
}

// What the writer's thread holds until it ends (as OpenSSL's random generator of each thread that writes)
// is freed by then too: a program that ends right after it leaves nothing behind.
TEST(LibraryWriter, EndingTheWriterWritesWhatWasHandedOverAndEndsItsThread) {
    Folder f;
    platform::ManualMainQueue queue;
    // Kept by the thread that touches it, until that thread ends; freed slowly, so that a writer that does
    // not wait for its thread's end returns before it is freed.
    struct HeldUntilTheThreadEnds {
        std::shared_ptr<std::atomic<bool>> ended;
        ~HeldUntilTheThreadEnds() {
            if (!ended)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ended->store(true);
        }
    };
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        LibraryWriter writer(queue, f.vault);
        writer.run([ended](const LibraryVault&) {
            thread_local HeldUntilTheThreadEnds held;
            held.ended = ended;
        });
        writer.save(std::make_shared<const LibraryState>(documentNumber(7)));
    }
    EXPECT_EQ(numberOf(f.loaded().value()), 7);
    EXPECT_TRUE(ended->load()) << "the writer's thread outlived the writer";
    queue.runUntilIdle();
}

// A child process saves a stream of changes through the writer and is killed at a random moment; whatever
// the disk holds then loads, and is one of the documents the child saved, never a mix of two.
class LibraryWriterKills : public ::testing::TestWithParam<bool> {};

LibraryState streamDocument(int n) {
    LibraryState document = documentNumber(n);
    Transcript entry;
    entry.id = platform::Uuid(); // the same entry for the same n, in any process
    entry.title = "entry " + std::to_string(n);
    entry.text = std::string(8 * 1024, static_cast<char>('a' + n % 26));
    entry.raw = entry.text;
    document.history.push_back(entry);
    return document;
}

// Saves document after document; once the first is on disk it writes a byte to `saved`, so that the parent's
// kill lands among the saves that follow however long a loaded machine took to run the child.
[[noreturn]] void saveUntilKilled(const Folder& f, int saved) {
    platform::ManualMainQueue queue;
    LibraryWriter writer(queue, f.vault);
    for (int n = 1;; ++n) {
        writer.save(std::make_shared<const LibraryState>(streamDocument(n)));
        queue.runUntilIdle();
        if (n == 1 && ::write(saved, "s", 1) != 1)
            ::_exit(1);
    }
}

TEST_P(LibraryWriterKills, EveryFileOnDiskLoadsAsOneOfTheSavedStates) {
    const bool encrypted = GetParam();
    Folder f;
    f.vault.save(streamDocument(0).encoded());
    if (encrypted)
        f.vault.enableEncryption();
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    std::cout << "seed " << seed << "\n";
    int interrupted = 0; // kills that left a write under way
    int saved = 0;
    for (int kill = 0; kill < 200; ++kill) {
        SCOPED_TRACE(kill);
        int firstSave[2];
        ASSERT_EQ(::pipe(firstSave), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(firstSave[0]);
            saveUntilKilled(f, firstSave[1]);
        }
        ::close(firstSave[1]);
        const std::optional<std::string> firstSaved = testing_support::readFromChild(firstSave[0], 1);
        ::close(firstSave[0]);
        if (firstSaved == "s")
            ::usleep(static_cast<useconds_t>(random() % 20'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(firstSaved) << "the child hung before its first save";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own";

        for (const auto& entry : std::filesystem::directory_iterator(f.root))
            interrupted +=
                entry.path().filename().string().starts_with(LibraryVault::kTemporaryPrefix) ? 1 : 0;
        const LibraryVault nextRun(
            f.root, [&f](platform::UnlockPrompt) -> std::optional<std::string> { return f.key; }, nullptr);
        nextRun.removeLeftovers();
        const auto bytes = nextRun.load();
        ASSERT_TRUE(bytes);
        const LibraryState loaded = LibraryState::decode(*bytes);
        EXPECT_TRUE(loaded == streamDocument(numberOf(loaded))) << bytes->substr(0, 200);
        saved = std::max(saved, numberOf(loaded));
        const auto names = std::filesystem::directory_iterator(f.root);
        for (const auto& entry : names)
            EXPECT_EQ(entry.path().filename(), encrypted ? "library.vault" : "library.json");
    }
    EXPECT_GT(saved, 0) << "no child saved anything before it was killed";
    EXPECT_GT(interrupted, 0) << "no kill landed inside a write, so nothing was shown";
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, LibraryWriterKills, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Vault" : "Plain";
                         });

} // namespace
} // namespace vellorquin
