#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/library/vocabulary_csv.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::writeFile;

class AppStoreVocabulary : public AppStoreFixture {
protected:
    AppStore& startWith(std::vector<VocabularyEntry> vocabulary) {
        LibraryState saved;
        saved.vocabulary = std::move(vocabulary);
        storeLibrary(saved);
        return start();
    }

    // Exports to the file the chooser answers with, once its writing off the main thread has ended.
    void exportChosen(AppStore& s) {
        s.exportVocabulary();
        EXPECT_TRUE(queue.runUntil([&] { return s.vocabularyExportTask().isDone(); }));
    }
    // Imports the file the chooser answers with, once its reading off the main thread has ended.
    void importChosen(AppStore& s) {
        s.importVocabulary();
        EXPECT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }));
    }
    void importText(AppStore& s, std::string_view csv) {
        writeFile(dir / "import.csv", csv);
        doubles->fileChooser->answerOpen(dir / "import.csv");
        importChosen(s);
    }
};

TEST_F(AppStoreVocabulary, ImportMergesByPhraseIgnoringCaseAndCountsWhatIsNew) {
    const VocabularyEntry existing{platform::Uuid::random(), "kubernetes", "Kubernetes"};
    const VocabularyEntry spaced{platform::Uuid::random(), "Lumaret ", ""};
    const VocabularyEntry street{platform::Uuid::random(), "Straße", ""};
    // Entries added by hand may repeat a phrase in another letter case.
    const VocabularyEntry cafe{platform::Uuid::random(), "Café", "café"};
    const VocabularyEntry loudCafe{platform::Uuid::random(), "CAFÉ", "CAFÉ"};
    using Vocabulary = std::vector<std::pair<std::string, std::string>>; // phrase, replacement
    const Vocabulary before{
        {"kubernetes", "Kubernetes"}, {"Lumaret ", ""}, {"Straße", ""}, {"Café", "café"}, {"CAFÉ", "CAFÉ"}};
    const auto with = [&before](std::size_t index, std::string replacement, Vocabulary added = {}) {
        Vocabulary vocabulary = before;
        if (index < vocabulary.size())
            vocabulary[index].second = std::move(replacement);
        vocabulary.insert(vocabulary.end(), added.begin(), added.end());
        return vocabulary;
    };
    constexpr std::size_t kNone = SIZE_MAX;
    struct Case {
        const char* name;
        std::string csv;
        std::string status;
        Vocabulary vocabulary;
    } cases[] = {
        {"only the header", "phrase,replacement\r\n", "Imported 0 vocabulary entries · 0 new", before},
        {"another letter case updates the entry", "phrase,replacement\r\nKubernetes,K8s\r\n",
         "Imported 1 vocabulary entries · 0 new", with(0, "K8s")},
        {"a repeated phrase adds once and then updates", "Helm,helm\r\nHELM,Helm chart\r\n",
         "Imported 2 vocabulary entries · 1 new", with(kNone, "", {{"Helm", "Helm chart"}})},
        {"surrounding space makes another phrase", "Lumaret,\r\n", "Imported 1 vocabulary entries · 1 new",
         with(kNone, "", {{"Lumaret", ""}})},
        {"full case folding: ß is ss", "STRASSE,street\r\n", "Imported 1 vocabulary entries · 0 new",
         with(2, "street")},
        {"the first of the entries that are equal ignoring case is updated", "cAfÉ,coffee\r\n",
         "Imported 1 vocabulary entries · 0 new", with(3, "coffee")},
        {"accented capitals of a new phrase", "ÉCLAIR,Éclair\r\néclair,eclair\r\n",
         "Imported 2 vocabulary entries · 1 new", with(kNone, "", {{"ÉCLAIR", "eclair"}})},
        {"a decomposed accent is another phrase", "cafe\xCC\x81,coffee\r\n",
         "Imported 1 vocabulary entries · 1 new", with(kNone, "", {{"cafe\xCC\x81", "coffee"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith({existing, spaced, street, cafe, loudCafe});
        importText(s, c.csv);
        queue.runUntilIdle(); // said once the import is on disk
        EXPECT_EQ(s.status(), c.status);
        Vocabulary vocabulary;
        for (const auto& entry : s.library().vocabulary)
            vocabulary.emplace_back(entry.phrase, entry.replacement);
        EXPECT_EQ(vocabulary, c.vocabulary);
        EXPECT_EQ(s.library().vocabulary[0].id, existing.id);
        EXPECT_EQ(savedLibrary().vocabulary, s.library().vocabulary);
    }
}

// The merged vocabulary is handed to the disk in the turn that merged it, before any observer (a page that
// takes long to follow the merge) runs: a quit while the main thread is still taken keeps the import.
TEST_F(AppStoreVocabulary, AnImportReachesTheDiskBeforeAnyObserverHearsOfIt) {
    const VocabularyEntry existing{platform::Uuid::random(), "kubernetes", ""};
    AppStore& s = startWith({existing});
    std::size_t observed = 0; // the vocabulary's size at the last change an observer heard of
    s.observe([&] { observed = s.library().vocabulary.size(); });
    writeFile(dir / "import.csv", "Helm,Helm chart\r\nKUBERNETES,K8s\r\n");
    doubles->fileChooser->answerOpen(dir / "import.csv");
    s.importVocabulary();
    ASSERT_TRUE(queue.runUntil([&] { return s.library().vocabulary.size() == 2u; }));
    EXPECT_NE(observed, 2u) << "no turn has run since the merge";

    // Not one more turn of the main queue: only the writer's own thread may write it.
    const std::vector<std::pair<std::string, std::string>> imported{{"kubernetes", "K8s"},
                                                                    {"Helm", "Helm chart"}};
    const auto onDisk = [&] {
        std::vector<std::pair<std::string, std::string>> found;
        for (const VocabularyEntry& entry : LibraryState::decode(vault().load().value()).vocabulary)
            found.emplace_back(entry.phrase, entry.replacement);
        return found;
    };
    EXPECT_TRUE(testing_support::eventually([&] { return onDisk() == imported; }));
}

// The file is read and the merge planned off the main thread; what changed in the vocabulary meanwhile is
// merged with as if it had been there when the import began.
TEST_F(AppStoreVocabulary, AnImportMergesWithWhatChangedWhileItsFileWasRead) {
    using Vocabulary = std::vector<std::pair<std::string, std::string>>; // phrase, replacement
    struct Case {
        const char* name;
        std::function<void(vellorquin::Vocabulary&)> meanwhile;
        Vocabulary vocabulary;
    } cases[] = {
        {"an entry before the one a row updates is removed",
         [](auto& vocabulary) { vocabulary.erase(vocabulary.begin()); },
         {{"beta", "b2"}, {"Gamma", "g"}}},
        {"an entry of a phrase that the import adds is added",
         [](auto& vocabulary) {
             vocabulary.push_back({platform::Uuid::random(), "gamma", ""});
         },
         {{"alpha", ""}, {"beta", "b2"}, {"gamma", "g"}}},
        {"an entry is renamed to a phrase that the import adds",
         [](auto& vocabulary) { vocabulary.edit(0, [](VocabularyEntry& entry) { entry.phrase = "GAMMA"; }); },
         {{"GAMMA", "g"}, {"beta", "b2"}}},
        {"a replacement is edited",
         [](auto& vocabulary) {
             vocabulary.edit(0, [](VocabularyEntry& entry) { entry.replacement = "a"; });
         },
         {{"alpha", "a"}, {"beta", "b2"}, {"Gamma", "g"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s =
            startWith({{platform::Uuid::random(), "alpha", ""}, {platform::Uuid::random(), "beta", ""}});
        writeFile(dir / "import.csv", "BETA,b2\r\nGamma,g\r\n");
        doubles->fileChooser->answerOpen(dir / "import.csv");
        s.importVocabulary();
        int looks = 0;
        queue.runUntil([&] { return ++looks > 1; }); // the import has begun reading
        ASSERT_FALSE(s.vocabularyImportTask().isDone());
        s.updateLibrary([&](LibraryState& library) { c.meanwhile(library.vocabulary); });
        ASSERT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }));
        Vocabulary vocabulary;
        for (const auto& entry : s.library().vocabulary)
            vocabulary.emplace_back(entry.phrase, entry.replacement);
        EXPECT_EQ(vocabulary, c.vocabulary);
        queue.runUntilIdle();
        EXPECT_EQ(savedLibrary().vocabulary, s.library().vocabulary);
    }
}

// What is not a regular file is refused at once, said on the page, and never waited on: a FIFO without a
// writer held the import, and every later one, for the rest of the session; a socket, which cannot be opened
// at all, was said to be "No such device or address".
TEST_F(AppStoreVocabulary, AnImportRefusesWhatIsNotARegularFileWithoutWaitingForIt) {
    const VocabularyEntry existing{platform::Uuid::random(), "kubernetes", "Kubernetes"};
    const std::filesystem::path fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should an import wait in its open after all, a writer that comes and goes lets it end.
    struct ReleaseReader {
        std::filesystem::path fifo;
        ~ReleaseReader() {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    } const releaseReader{fifo};
    std::filesystem::create_directories(dir / "folder.csv");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (dir / "socket.csv").string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    writeFile(dir / "real.csv", "Helm,helm chart\r\n");
    std::filesystem::create_symlink(dir / "real.csv", dir / "link.csv");
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string status; // "" for the failure that names the file
    } cases[] = {
        {"a FIFO without a writer", fifo, ""},
        {"a folder", dir / "folder.csv", ""},
        {"a device", "/dev/null", ""},
        {"a socket", dir / "socket.csv", ""},
        {"a link to a regular file is read", dir / "link.csv", "Imported 1 vocabulary entries · 1 new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith({existing});
        doubles->fileChooser->answerOpen(c.file);
        s.importVocabulary();
        ASSERT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }, 10s))
            << "the import waits";
        queue.runUntilIdle();
        if (!c.status.empty()) {
            EXPECT_EQ(s.status(), c.status);
            continue;
        }
        EXPECT_EQ(s.error(), c.file.string() + " is not a regular file.");
        EXPECT_EQ(s.status(), "Vocabulary import failed: " + c.file.string() + " is not a regular file.");
        EXPECT_EQ(s.library().vocabulary, std::vector<VocabularyEntry>{existing});
    }
}

// A long import says in the status line that it imports and how far it is, from its start until the
// imported rows are saved: the status said "Ready when you are" throughout the half minute a million rows
// took.
TEST_F(AppStoreVocabulary, ALongImportSaysHowFarItIs) {
    AppStore& s = startWith({{platform::Uuid::random(), "kubernetes", ""}});
    std::vector<VocabularyEntry> rows;
    for (int i = 0; i < 30'000; ++i)
        rows.push_back({platform::Uuid::random(), "term " + std::to_string(i), ""});
    writeFile(dir / "long.csv", VocabularyCSV::encode(rows));
    std::vector<std::string> said;
    const AppStore::ObserverID observer = s.observe([&] {
        if (said.empty() || said.back() != s.status())
            said.push_back(s.status());
    });
    doubles->fileChooser->answerOpen(dir / "long.csv");
    s.importVocabulary();
    EXPECT_EQ(s.status(), "Importing vocabulary… 0%") << "at once";
    ASSERT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }));
    queue.runUntilIdle();
    s.unobserve(observer);
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(said.back(), "Imported 30000 vocabulary entries · 30000 new");
    int last = -1;
    for (std::size_t i = 0; i + 1 < said.size(); ++i) {
        SCOPED_TRACE(said[i]);
        const std::string_view prefix = "Importing vocabulary… ";
        ASSERT_TRUE(said[i].starts_with(prefix) && said[i].ends_with("%"));
        const int percent = std::stoi(said[i].substr(prefix.size()));
        EXPECT_GT(percent, last);
        EXPECT_LT(percent, 100);
        last = percent;
    }
    EXPECT_GE(last, 50) << "the merge is told too";
}

// The status line belongs to whoever said something last: what other work says while an import runs stays
// until the import has ended, and its end is said then only when nothing else was said since.
TEST_F(AppStoreVocabulary, AnImportLeavesAStatusThatOtherWorkSaidMeanwhile) {
    AppStore& s = startWith({});
    std::vector<VocabularyEntry> rows;
    for (int i = 0; i < 30'000; ++i)
        rows.push_back({platform::Uuid::random(), "term " + std::to_string(i), ""});
    writeFile(dir / "long.csv", VocabularyCSV::encode(rows));
    doubles->fileChooser->answerOpen(dir / "long.csv");
    s.importVocabulary();
    s.setStatus("Settings saved");
    ASSERT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }));
    queue.runUntilIdle();
    EXPECT_EQ(s.status(), "Settings saved");
    EXPECT_EQ(s.library().vocabulary.size(), 30'000u);
}

// An import that has not ended (its file on a file system that stopped answering) never keeps the user from
// importing: the file chosen next is imported instead, and the earlier import changes nothing.
TEST_F(AppStoreVocabulary, AnImportStillUnderWayGivesWayToTheNextOne) {
    AppStore& s = startWith({{platform::Uuid::random(), "kubernetes", ""}});
    writeFile(dir / "first.csv", "kubernetes,K8s\r\nHelm,helm\r\n");
    writeFile(dir / "second.csv", "Corvenna,\r\n");
    doubles->fileChooser->answerOpen(dir / "first.csv");
    ASSERT_TRUE(queue.runUntilIdle());
    s.importVocabulary();
    // The first import's start alone: it reads off the main thread, and whenever that read ends, the main
    // thread has not taken it in before the next import is chosen.
    ASSERT_TRUE(queue.runOne());
    const platform::TaskHandle<void> first = s.vocabularyImportTask();
    ASSERT_FALSE(first.isDone()) << "the first import reads";

    doubles->fileChooser->answerOpen(dir / "second.csv");
    s.importVocabulary();
    EXPECT_EQ(doubles->fileChooser->openRequests().size(), 2u) << "the file dialog opens again";
    ASSERT_TRUE(queue.runUntil([&] { return first.isDone() && s.vocabularyImportTask().isDone(); }));
    queue.runUntilIdle();
    std::vector<std::pair<std::string, std::string>> vocabulary;
    for (const auto& entry : s.library().vocabulary)
        vocabulary.emplace_back(entry.phrase, entry.replacement);
    EXPECT_EQ(vocabulary,
              (std::vector<std::pair<std::string, std::string>>{{"kubernetes", ""}, {"Corvenna", ""}}));
    EXPECT_EQ(s.status(), "Imported 1 vocabulary entries · 1 new");
    EXPECT_EQ(savedLibrary().vocabulary, s.library().vocabulary);
}

TEST_F(AppStoreVocabulary, ExportThenImportChangesNothing) {
    AppStore& s = startWith({{platform::Uuid::random(), "Corvenna", ""},
                             {platform::Uuid::random(), "vellor quin", "Vellorquin"},
                             {platform::Uuid::random(), "say \"hi\", then", "line\nbreak"}});
    const auto before = s.library().vocabulary;
    doubles->fileChooser->answerSave(dir / "out.csv");
    exportChosen(s);
    ASSERT_EQ(doubles->fileChooser->saveRequests().size(), 1u);
    EXPECT_EQ(doubles->fileChooser->saveRequests()[0].proposedName, "Lumaret-vocabulary.csv");
    EXPECT_EQ(readFile(dir / "out.csv"), VocabularyCSV::encode(before));
    EXPECT_EQ(s.status(), "Ready when you are") << "a successful export shows nothing";
    EXPECT_FALSE(s.error().has_value());

    doubles->fileChooser->answerOpen(dir / "out.csv");
    s.importVocabulary();
    s.importVocabulary(); // asked again while the first import reads its file, and cancelled: it goes on
    queue.runUntilIdle();
    EXPECT_EQ(doubles->fileChooser->openRequests().size(), 2u);
    EXPECT_EQ(s.status(), "Imported 3 vocabulary entries · 0 new");
    EXPECT_EQ(s.library().vocabulary, before);
}

TEST_F(AppStoreVocabulary, ExportingAnEmptyVocabularyWritesTheHeader) {
    AppStore& s = start();
    doubles->fileChooser->answerSave(dir / "empty.csv");
    exportChosen(s);
    EXPECT_EQ(readFile(dir / "empty.csv"), "phrase,replacement\r\n");
    EXPECT_EQ(s.status(), "Ready when you are");

    doubles->fileChooser->answerSave(std::nullopt);
    exportChosen(s);
    EXPECT_EQ(doubles->fileChooser->saveRequests().size(), 2u);
    EXPECT_EQ(s.status(), "Ready when you are") << "cancelled: nothing said";
    doubles->fileChooser->answerSave(dir / "missing" / "out.csv");
    exportChosen(s);
    ASSERT_TRUE(s.error().has_value());
    EXPECT_NE(s.error()->find("missing"), std::string::npos) << *s.error();
    EXPECT_EQ(s.status(), "Vocabulary export failed: " + *s.error()) << "said where the user looks";
    doubles->fileChooser->answerSave(dir / "again.csv");
    exportChosen(s);
    EXPECT_EQ(readFile(dir / "again.csv"), "phrase,replacement\r\n");
    EXPECT_EQ(s.status(), "Ready when you are") << "what was said before the failed export comes back";
}

// An export still under way (its folder on a file system that stopped answering) never keeps the user from
// exporting: the file chosen next is written, and the earlier export leaves its file whole or as it was.
TEST_F(AppStoreVocabulary, AnExportStillUnderWayGivesWayToTheNextOne) {
    std::vector<VocabularyEntry> rows;
    for (int i = 0; i < 200'000; ++i)
        rows.push_back({platform::Uuid::random(), "term " + std::to_string(i), ""});
    AppStore& s = startWith(rows);
    doubles->fileChooser->answerSave(dir / "first.csv");
    ASSERT_TRUE(queue.runUntilIdle());
    s.exportVocabulary();
    // The first export's start alone: it writes off the main thread, and whenever that ends, the main thread
    // has not taken its end in before the next export is chosen.
    ASSERT_TRUE(queue.runOne());
    const platform::TaskHandle<void> first = s.vocabularyExportTask();
    ASSERT_FALSE(first.isDone()) << "the first export writes";

    doubles->fileChooser->answerSave(dir / "second.csv");
    s.exportVocabulary();
    ASSERT_TRUE(queue.runUntil([&] { return first.isDone() && s.vocabularyExportTask().isDone(); }));
    queue.runUntilIdle();
    const std::string whole = VocabularyCSV::encode(s.library().vocabulary);
    EXPECT_EQ(readFile(dir / "second.csv"), whole);
    if (std::filesystem::exists(dir / "first.csv")) {
        EXPECT_TRUE(readFile(dir / "first.csv") == whole) << "never a part of it";
    }
    for (const auto& file : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(file.path().filename().string().starts_with(".first.csv")) << "a temporary is left";
    EXPECT_EQ(s.status(), "Ready when you are");
    EXPECT_FALSE(s.error().has_value());
}

TEST_F(AppStoreVocabulary, BadFilesAndFailedSavesLeaveTheVocabularyAlone) {
    const VocabularyEntry existing{platform::Uuid::random(), "kubernetes", "Kubernetes"};
    AppStore& s = startWith({existing});

    doubles->fileChooser->answerOpen(std::nullopt);
    importChosen(s);
    EXPECT_FALSE(s.error().has_value());

    // A file that cannot be read or decoded says so in the status line too.
    const auto failed = [&s] { return "Vocabulary import failed: " + s.error().value_or("(no error)"); };
    importText(s, "phrase,replacement\r\n\"unfinished,quote\r\n");
    EXPECT_EQ(s.error(), "CSV contains an unfinished quoted field.");
    EXPECT_EQ(s.status(), failed());

    importText(s, "phrase\r\ncaf\xE9\r\n");
    ASSERT_TRUE(s.error().has_value());
    EXPECT_NE(s.error()->find("not UTF-8"), std::string::npos) << *s.error();
    EXPECT_EQ(s.status(), failed());

    doubles->fileChooser->answerOpen(dir / "no-such-file.csv");
    importChosen(s);
    EXPECT_NE(s.error()->find("no-such-file.csv"), std::string::npos) << *s.error();
    EXPECT_EQ(s.status(), failed());
    EXPECT_EQ(s.library().vocabulary, std::vector<VocabularyEntry>{existing});

    // A save that fails says so itself (in the error log, and the keyring's failure in the status line).
    s.setStatus(std::string(AppStore::kReadyStatus));
    AppStoreTestPeer::setLibraryWritable(s, false);
    importText(s, "Helm,helm\r\nkubernetes,K8s\r\n");
    EXPECT_EQ(s.library().vocabulary, std::vector<VocabularyEntry>{existing});
    EXPECT_EQ(s.status(), "Ready when you are");

    AppStoreTestPeer::setLibraryWritable(s, true);
    breakWriting();
    importText(s, "Helm,helm\r\nkubernetes,K8s\r\n");
    queue.runUntilIdle();
    EXPECT_EQ(s.library().vocabulary, std::vector<VocabularyEntry>{existing}) << "a failed write undoes it";
    EXPECT_EQ(s.status(), "Ready when you are");
}

} // namespace
} // namespace vellorquin
