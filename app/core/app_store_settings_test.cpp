#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

constexpr double kHour = 3'600;
constexpr std::uint32_t kCtrl = HotKeySpec::kControl;
constexpr std::uint32_t kAlt = HotKeySpec::kOption;
constexpr std::uint32_t kShift = HotKeySpec::kShift;

class AppStoreSettings : public AppStoreFixture {
protected:
    // A store whose library file holds `saved`, so that the file shows whether a call wrote anything.
    AppStore& startSaved(const LibraryState& saved = LibraryState{}) {
        storeLibrary(saved);
        return start();
    }
    std::string libraryFile() const { return readFile(root() / "library.json"); }

    // A history entry whose retained recording is past a retention of one day, added after start-up (which
    // prunes by itself) and not yet saved.
    std::filesystem::path addExpiredRecording(AppStore& s) {
        std::filesystem::create_directories(root() / "Recordings");
        const auto audio = root() / "Recordings" / "old.wav";
        writeFile(audio, "RIFF");
        Transcript entry;
        entry.date = platform::Date::now().adding(-48 * kHour);
        entry.raw = "words";
        entry.text = "Words.";
        entry.audioPath = audio.string();
        s.updateLibrary([&](LibraryState& l) {
            l.settings.retentionDays = 1;
            l.history = {entry};
        });
        return audio;
    }
};

TEST_F(AppStoreSettings, AShortcutProblemIsReportedAndNothingIsSavedOrRegistered) {
    struct Case {
        const char* name;
        std::function<void(LibraryState&)> edit;
        std::string message;
    } cases[] = {
        {"a mode takes the toggle shortcut",
         [](LibraryState& l) { l.modes[1].shortcut = l.settings.toggleShortcut; },
         "Clean and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
        {"two modes share one",
         [](LibraryState& l) {
             l.modes[0].shortcut = HotKeySpec{0, kCtrl | kAlt};
             l.modes[3].shortcut = HotKeySpec{0, kCtrl | kAlt};
         },
         "Email and Dictation use the same shortcut (Ctrl+Alt+A)."},
        {"no modifier at all",
         [](LibraryState& l) {
             l.modes[2].shortcut = HotKeySpec{0, 0};
         },
         "Message: choose a supported key with Ctrl, Alt, or Super."},
        {"Shift alone",
         [](LibraryState& l) {
             l.settings.holdShortcut = HotKeySpec{1, kShift};
         },
         "Hold to record: choose a supported key with Ctrl, Alt, or Super."},
        {"a key outside the choices (Escape)",
         [](LibraryState& l) {
             l.settings.workflowShortcut = HotKeySpec{53, kCtrl};
         },
         "Voice workflow: choose a supported key with Ctrl, Alt, or Super."},
        {"a modifier bit the editor does not offer",
         [](LibraryState& l) {
             l.settings.modeSwitcherShortcut = HotKeySpec{40, kCtrl | 0x0001};
         },
         "Mode switcher: choose a supported key with Ctrl, Alt, or Super."},
        {"the mode switcher repeats the toggle",
         [](LibraryState& l) { l.settings.modeSwitcherShortcut = l.settings.toggleShortcut; },
         "Mode switcher and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startSaved();
        const std::string before = libraryFile();
        const int registrations = doubles->desktop->configurations;
        s.updateLibrary(c.edit);
        const LibraryState edited = s.library();

        s.applySettings();
        EXPECT_EQ(s.error(), c.message);
        EXPECT_EQ(s.errorEvents().back().message, c.message);
        EXPECT_EQ(libraryFile(), before);
        EXPECT_EQ(doubles->desktop->configurations, registrations);
        EXPECT_EQ(s.library(), edited) << "the edit stays on the page";
        EXPECT_NE(s.status(), "Settings saved");
    }
}

TEST_F(AppStoreSettings, SavesTheWholeLibraryRegistersWhatWasSavedAndPrunesRetainedAudio) {
    AppStore& s = startSaved();
    const auto old = addExpiredRecording(s);
    const int registrations = doubles->desktop->configurations;

    // Edits of several pages at once, a mode shortcut among them, and Shift with Ctrl, which is accepted.
    s.updateLibrary([](LibraryState& l) {
        l.modes[1].shortcut = HotKeySpec{0, kCtrl | kShift};
        l.modes[4].name = "Meeting notes";
        l.vocabulary.push_back({platform::Uuid::random(), "Corvenna", ""});
        l.settings.toggleShortcut = HotKeySpec{49, kCtrl | HotKeySpec::kCommand};
    });
    s.applySettings();
    EXPECT_NE(s.status(), "Settings saved") << "said once the save has happened";
    ASSERT_TRUE(queue.runUntilIdle());

    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(s.status(), "Settings saved");
    const LibraryState file = savedLibrary();
    EXPECT_EQ(file.modes, s.library().modes);
    EXPECT_EQ(file.vocabulary, s.library().vocabulary);
    EXPECT_EQ(file.settings.toggleShortcut, (HotKeySpec{49, kCtrl | HotKeySpec::kCommand}));
    EXPECT_EQ(doubles->desktop->configurations, registrations + 1);
    ASSERT_TRUE(doubles->desktop->configuredSettings);
    EXPECT_EQ(doubles->desktop->configuredSettings->toggleShortcut, file.settings.toggleShortcut);
    EXPECT_EQ(doubles->desktop->configuredModes, file.modes);
    EXPECT_FALSE(s.library().history[0].audioPath.has_value());
    EXPECT_FALSE(file.history[0].audioPath.has_value());
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(AppStoreSettings, ARefusedRegistrationKeepsTheSaveAndReportsTheDesktopsMessage) {
    AppStore& s = startSaved();
    const auto old = addExpiredRecording(s);
    s.setStatus("Earlier status");
    doubles->desktop->shortcutError = "Choose the middle mouse button or a supported side button.";

    s.updateLibrary([](LibraryState& l) { l.settings.mouseRecordingButton = 3; });
    s.applySettings();
    ASSERT_TRUE(queue.runUntilIdle());

    EXPECT_EQ(s.error(), "Choose the middle mouse button or a supported side button.");
    EXPECT_EQ(s.status(), "Earlier status");
    EXPECT_EQ(savedLibrary().settings.mouseRecordingButton, 3);
    EXPECT_EQ(doubles->desktop->configuredSettings->mouseRecordingButton, 3);
    EXPECT_EQ(s.library().history[0].audioPath, old.string()) << "retention waits for a working registration";
    EXPECT_EQ(savedLibrary().history[0].audioPath, old.string());
    EXPECT_TRUE(std::filesystem::exists(old));
}

// Settings whose save waits for the library folder are registered only once the retry has written them.
TEST_F(AppStoreSettings, AFailedSaveStopsBeforeRegistrationAndKeepsTheEditInMemory) {
    AppStore& s = startSaved();
    const int registrations = doubles->desktop->configurations;
    s.updateLibrary([](LibraryState& l) { l.modes[0].name = "Plain"; });
    std::filesystem::rename(root(), dir / "Library.moved");
    writeFile(root(), "not a folder");

    s.applySettings();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.error(), "Could not save your changes: The library location must be a real directory.");
    EXPECT_EQ(doubles->desktop->configurations, registrations);
    EXPECT_EQ(s.library().modes[0].name, "Plain");
    EXPECT_EQ(s.status(), "Changes not saved: the library location is not a real directory");
    EXPECT_EQ(readFile(root()), "not a folder");

    std::filesystem::remove(root());
    std::filesystem::rename(dir / "Library.moved", root());
    queue.advance(AppStore::kSaveRetryInterval);
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(savedLibrary().modes[0].name, "Plain");
    EXPECT_EQ(doubles->desktop->configurations, registrations + 1) << "registered once written";
    EXPECT_EQ(doubles->desktop->configuredSettings, s.library().settings);
}

} // namespace
} // namespace vellorquin
