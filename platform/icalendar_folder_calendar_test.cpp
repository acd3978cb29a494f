#include "platform/icalendar_folder_calendar.h"
#include "platform/log_sinks.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/scripted_file_chooser.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <mutex>

namespace platform {
namespace {

using testing_support::eventually;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

std::string oneEvent(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTART:20260310T130000Z\r\nDTEND:20260310T140000Z\r\nSUMMARY:" + uid +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

const Date kStart = Date::fromUnixSeconds(1773144000 - 7200);
const Date kEnd = kStart.adding(26 * 3600);

class ICalendarFolderCalendarTest : public ::testing::Test {
protected:
    bool grant(const std::filesystem::path& chosen) {
        chooser->answerOpen(chosen);
        return request();
    }
    bool request() {
        auto handle = spawn(queue, [this] { return calendar.requestFullAccess(); });
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        return handle.result();
    }
    std::vector<CalendarEvent> read() {
        auto handle = spawn(queue, [this] { return calendar.events({.start = kStart, .end = kEnd}); });
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        return handle.result();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> result;
        for (const CalendarEvent& e : read())
            result.push_back(e.details->title.value_or("?"));
        return result;
    }
    // Runs the main queue until `count` changes were announced.
    bool changesReach(int count) {
        return eventually([&] {
            queue.runUntilIdle();
            return changes >= count;
        });
    }

    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    std::filesystem::path folder = dir / "calendars";
    ManualMainQueue queue;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    ICalendarFolderCalendar calendar{queue, defaults, chooser, std::string("UTC")};
    int changes = 0;
};

TEST_F(ICalendarFolderCalendarTest, NothingIsReadBeforeAFolderIsChosen) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "a.ics", oneEvent("Planning"));
    EXPECT_EQ(calendar.authorizationStatus(), CalendarAuthorization::notDetermined);
    EXPECT_TRUE(read().empty());
}

TEST_F(ICalendarFolderCalendarTest, ChoosingTheFolderIsTheGrantAndIsKept) {
    std::filesystem::create_directories(ICalendarFolderCalendar::evolutionCalendarFolder());
    std::filesystem::create_directories(folder);
    writeFile(folder / "a.ics", oneEvent("Planning"));

    ASSERT_TRUE(grant(folder));
    ASSERT_EQ(chooser->openRequests().size(), 1u);
    const OpenFileRequest& shown = chooser->openRequests()[0];
    EXPECT_EQ(shown.title, ICalendarFolderCalendar::kChooserTitle);
    EXPECT_TRUE(shown.canChooseDirectories);
    EXPECT_FALSE(shown.canChooseFiles);
    EXPECT_EQ(shown.startDirectory, dir / "data" / "evolution" / "calendar");
    EXPECT_EQ(calendar.authorizationStatus(), CalendarAuthorization::fullAccess);
    EXPECT_EQ(titles(), std::vector<std::string>{"Planning"});

    ICalendarFolderCalendar later{queue, std::make_shared<UserDefaults>(dir / "defaults.json"), chooser};
    EXPECT_EQ(later.authorizationStatus(), CalendarAuthorization::fullAccess) << "kept in the user defaults";
}

TEST_F(ICalendarFolderCalendarTest, WithoutEvolutionTheChooserOpensWhereItLikes) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(grant(folder));
    EXPECT_EQ(chooser->openRequests().at(0).startDirectory, std::nullopt);
}

TEST_F(ICalendarFolderCalendarTest, CancellingTheChooserGrantsNothing) {
    EXPECT_FALSE(request());
    EXPECT_EQ(calendar.authorizationStatus(), CalendarAuthorization::notDetermined);
    EXPECT_EQ(defaults->stringValue(ICalendarFolderCalendar::kFolderKey), std::nullopt);
}

TEST_F(ICalendarFolderCalendarTest, AGrantThatCannotBeKeptIsAnError) {
    writeFile(dir / "not-a-folder", "");
    auto unwritable = std::make_shared<UserDefaults>(dir / "not-a-folder" / "defaults.json");
    ICalendarFolderCalendar failing{queue, unwritable, chooser, std::string("UTC")};
    std::filesystem::create_directories(folder);
    chooser->answerOpen(folder);
    auto handle = spawn(queue, [&] { return failing.requestFullAccess(); });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_THROW(handle.result(), Error);
    EXPECT_EQ(failing.authorizationStatus(), CalendarAuthorization::notDetermined);
}

TEST_F(ICalendarFolderCalendarTest, AVanishedFolderIsUnavailable) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "a.ics", oneEvent("Planning"));
    ASSERT_TRUE(grant(folder));
    std::filesystem::remove_all(folder);
    EXPECT_EQ(calendar.authorizationStatus(), CalendarAuthorization::unavailable);
    EXPECT_TRUE(read().empty());
}

// What the reader logs of each file it reads (an event without a start), and on which thread.
struct ReadLog {
    struct Entry {
        std::string message;
        bool onMainThread;
    };
    explicit ReadLog(const ManualMainQueue& queue)
        : sink([this, &queue](const log_sinks::SystemLogEntry& entry) {
              const std::lock_guard lock(mutex);
              entries.push_back({entry.message, queue.isMainThread()});
          }) {}
    std::vector<Entry> taken() {
        const std::lock_guard lock(mutex);
        return entries;
    }

    std::mutex mutex;
    std::vector<Entry> entries;
    log_sinks::ScopedSystemLogSink sink;
};

const std::string kWithoutStart = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret tests//EN\r\n"
                                  "BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

TEST_F(ICalendarFolderCalendarTest, TheFolderIsReadOffTheMainThread) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "a.ics", oneEvent("Planning"));
    writeFile(folder / "b.ics", kWithoutStart);
    ASSERT_TRUE(grant(folder));
    ReadLog log(queue);
    EXPECT_EQ(titles(), std::vector<std::string>{"Planning"});
    const auto entries = log.taken();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "A calendar event without a readable start was skipped.");
    EXPECT_FALSE(entries[0].onMainThread);
}

TEST_F(ICalendarFolderCalendarTest, ACancelledReadReadsNoMoreFiles) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "a.ics", kWithoutStart);
    ASSERT_TRUE(grant(folder));
    ReadLog log(queue);
    auto handle = spawn(queue, [this] { return calendar.events({.start = kStart, .end = kEnd}); });
    handle.cancel(); // before the read began
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_TRUE(log.taken().empty()) << "the file was not read";
}

TEST_F(ICalendarFolderCalendarTest, FilesAddedChangedOrRemovedWhileObservingAreAnnounced) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(grant(folder));
    auto token = calendar.observeChanges([this] { ++changes; });

    writeFile(folder / "a.ics", oneEvent("Planning"));
    ASSERT_TRUE(changesReach(1));
    EXPECT_EQ(titles(), std::vector<std::string>{"Planning"});

    // A calendar folder made after observation began is watched too.
    std::filesystem::create_directories(folder / "team");
    ASSERT_TRUE(changesReach(2));
    const int before = changes;
    writeFile(folder / "team" / "b.ics", oneEvent("Retro"));
    ASSERT_TRUE(changesReach(before + 1));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Planning", "Retro"}));

    const int beforeRemoval = changes;
    std::filesystem::remove(folder / "a.ics");
    ASSERT_TRUE(changesReach(beforeRemoval + 1));
    EXPECT_EQ(titles(), std::vector<std::string>{"Retro"});
}

TEST_F(ICalendarFolderCalendarTest, TheFolderVanishingWhileObservingIsAnnounced) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(grant(folder));
    auto token = calendar.observeChanges([this] { ++changes; });
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(changesReach(1));
    EXPECT_EQ(calendar.authorizationStatus(), CalendarAuthorization::unavailable);
}

TEST_F(ICalendarFolderCalendarTest, NothingIsAnnouncedOnceTheTokenIsDropped) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(grant(folder));
    auto token = calendar.observeChanges([this] { ++changes; });
    writeFile(folder / "a.ics", oneEvent("Planning"));
    token.reset(); // whatever the watch saw before is dropped with it
    writeFile(folder / "b.ics", oneEvent("Retro"));
    queue.runUntilIdle();
    EXPECT_EQ(changes, 0);
}

TEST_F(ICalendarFolderCalendarTest, ObservingWithoutAFolderWatchesNothing) {
    auto token = calendar.observeChanges([this] { ++changes; });
    EXPECT_NE(token, nullptr);
    queue.runUntilIdle();
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace platform
