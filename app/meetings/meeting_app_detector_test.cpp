#include "app/meetings/meeting_app_detector.h"
#include "platform/pulse_input_processes.h"
#include "platform/subprocess.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/scripted_application_activity.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::eventually;
using testing_support::TempDir;
using testing_support::writeFile;
using Names = std::vector<std::string>;

class MeetingAppDetectorTest : public ::testing::Test {
protected:
    MeetingAppDetectorTest() {
        detector.setOnChange([this] { ++changes; });
    }

    platform::ManualMainQueue queue;
    std::shared_ptr<platform::ScriptedApplicationActivity> activity =
        std::make_shared<platform::ScriptedApplicationActivity>();
    MeetingAppDetector detector{queue, activity};
    int changes = 0;
};

TEST_F(MeetingAppDetectorTest, StartsStoppedWithEmptyLists) {
    activity->running = {"Zoom"};
    EXPECT_TRUE(detector.openMeetingApps().empty());
    EXPECT_TRUE(detector.activeMicrophoneApps().empty());
    EXPECT_EQ(detector.statusText(), std::nullopt);
    EXPECT_FALSE(detector.isStarted());
    EXPECT_EQ(activity->scans, 0);
}

TEST_F(MeetingAppDetectorTest, WhatIsOpenAndWhatUsesTheMicrophone) {
    struct Case {
        const char* name;
        Names running;
        Names input;
        Names open;
        Names microphone;
        std::optional<std::string> status;
    };
    const std::vector<Case> cases = {
        {"zoom without a call",
         {"us.zoom.Zoom", "org.gnome.Nautilus"},
         {},
         {"Zoom"},
         {},
         "Meeting app open: Zoom"},
        {"both teams applications",
         {"teams", "com.microsoft.Teams"},
         {},
         {"Microsoft Teams"},
         {},
         "Meeting app open: Microsoft Teams"},
        {"slack and zoom, sorted",
         {"us.zoom.Zoom", "slack", "us.zoom.Zoom"},
         {},
         {"Slack", "Zoom"},
         {},
         "Meeting app open: Slack, Zoom"},
        {"only zoom takes input",
         {"slack", "Zoom"},
         {"Zoom"},
         {"Slack", "Zoom"},
         {"Zoom"},
         "Meeting app using microphone: Zoom"},
        {"a helper process counts for input, not as open",
         {"us.zoom.Zoom.Helper"},
         {"us.zoom.Zoom.Helper"},
         {},
         {"Zoom"},
         "Meeting app using microphone: Zoom"},
        {"letters appended to a known id match nothing",
         {"us.zoom.Zoomer"},
         {"us.zoom.Zoomer"},
         {},
         {},
         std::nullopt},
        {"input without an application", {}, {}, {}, {}, std::nullopt},
        {"nothing known runs", {"org.gnome.Terminal"}, {"org.gnome.Terminal"}, {}, {}, std::nullopt},
        {"two apps take input",
         {"discord", "slack"},
         {"slack", "com.discordapp.Discord", "slack"},
         {"Discord", "Slack"},
         {"Discord", "Slack"},
         "Meeting app using microphone: Discord, Slack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        activity->running = c.running;
        activity->input = c.input;
        detector.refresh();
        EXPECT_EQ(detector.openMeetingApps(), c.open);
        EXPECT_EQ(detector.activeMicrophoneApps(), c.microphone);
        EXPECT_EQ(detector.statusText(), c.status);
    }
}

TEST_F(MeetingAppDetectorTest, FaceTimeNeverMatches) {
    for (const KnownMeetingApp& app : MeetingAppDetector::knownApps())
        EXPECT_NE(app.name, "FaceTime");
    EXPECT_TRUE(
        MeetingAppDetector::activeMeetingNames({"com.apple.FaceTime", "FaceTime", "facetime"}).empty());
}

TEST_F(MeetingAppDetectorTest, StartingLooksAtOnceAndThenEveryThreeSeconds) {
    activity->running = {"slack"};
    detector.start();
    EXPECT_EQ(detector.openMeetingApps(), Names{"Slack"});
    EXPECT_TRUE(detector.isStarted());
    detector.start(); // a second start only refreshes
    EXPECT_EQ(activity->scans, 2);
    EXPECT_EQ(queue.pendingTimers(), 1u);

    activity->running = {"slack", "us.zoom.Zoom"};
    activity->input = {"us.zoom.Zoom"};
    queue.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(detector.openMeetingApps(), Names{"Slack"});
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(detector.openMeetingApps(), (Names{"Slack", "Zoom"})) << "a launch is noticed by the next look";
    EXPECT_EQ(detector.activeMicrophoneApps(), Names{"Zoom"});

    activity->running.clear();
    activity->input.clear();
    queue.advance(std::chrono::seconds(3));
    EXPECT_EQ(detector.statusText(), std::nullopt) << "so is a quit";
}

TEST_F(MeetingAppDetectorTest, StoppingEmptiesTheListsAndAStartRebuildsThemAtOnce) {
    activity->running = {"slack"};
    activity->input = {"slack"};
    detector.start();
    detector.stop();
    EXPECT_TRUE(detector.openMeetingApps().empty());
    EXPECT_TRUE(detector.activeMicrophoneApps().empty());
    EXPECT_EQ(detector.statusText(), std::nullopt);
    EXPECT_FALSE(detector.isStarted());
    const int scans = activity->scans;
    queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(activity->scans, scans) << "no more looks";
    detector.start();
    EXPECT_EQ(detector.statusText(), "Meeting app using microphone: Slack");
}

TEST_F(MeetingAppDetectorTest, EveryLookAnnouncesItself) {
    detector.refresh();
    detector.refresh();
    EXPECT_EQ(changes, 2);
}

// The desktop's own activity: real processes found through the private /proc scan and a private sound
// server. Copies of pacat and sleep play the applications, under the names their desktop files run.
class DesktopMeetingApps : public ::testing::Test {
protected:
    DesktopMeetingApps() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(applications);
        std::filesystem::copy_file("/usr/bin/pacat", bin / "zoom");
        std::filesystem::copy_file("/usr/bin/pacat", bin / "discord");
        std::filesystem::copy_file("/bin/sleep", bin / "slack");
        for (const auto& [id, program] :
             {std::pair{"Zoom", "zoom"}, {"discord", "discord"}, {"slack", "slack"}})
            writeFile(applications / (std::string(id) + ".desktop"),
                      std::string("[Desktop Entry]\nType=Application\nName=") + id + "\nExec=" + program +
                          " %U\n");
    }

    platform::Subprocess run(const std::string& program, const std::vector<std::string>& arguments) {
        platform::SpawnOptions options;
        options.executable = (bin / program).string();
        options.arguments = arguments;
        options.environment = platform::currentEnvironment();
        options.standardInput = platform::Redirect::null();
        options.standardOutput = platform::Redirect::null();
        options.standardError = platform::Redirect::null();
        return platform::Subprocess(options);
    }

    // Children of this test sit in this test's own scope; when that is an application's (a terminal's), the
    // children are that application and the programs cannot name them.
    static std::optional<std::string> ownScope() {
        return platform::ProcessApplications("/proc", {}).applicationOf(::getpid());
    }

    testing_support::PulseServer server;
    TempDir dir;
    std::filesystem::path bin = dir / "bin";
    std::filesystem::path applications = dir / "data" / "applications";
};

TEST_F(DesktopMeetingApps, OneRecordsAndOneOnlyRuns) {
    if (const auto scope = ownScope())
        GTEST_SKIP() << "the tests run inside the application scope of " << *scope;
    platform::Subprocess zoom = run("zoom", {"--record", "--latency-msec=100"});
    platform::Subprocess slack = run("slack", {"600"});
    // Recording what the output plays is no microphone use.
    platform::Subprocess discord =
        run("discord",
            {"--record", "--device=" + std::string(testing_support::PulseServer::kOutput) + ".monitor"});

    platform::ManualMainQueue queue;
    auto activity = std::make_shared<platform::DesktopApplicationActivity>(
        platform::ProcessApplications("/proc", {applications}));
    MeetingAppDetector detector(queue, activity);
    ASSERT_TRUE(eventually([&] {
        detector.refresh();
        return detector.activeMicrophoneApps() == Names{"Zoom"} && detector.openMeetingApps().size() == 3;
    })) << detector.statusText().value_or("(no status)");
    EXPECT_EQ(detector.openMeetingApps(), (Names{"Discord", "Slack", "Zoom"}));
    EXPECT_EQ(detector.statusText(), "Meeting app using microphone: Zoom");
    const auto inputs = platform::pulseAudioInputProcesses();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), zoom.pid()), inputs.end());
    EXPECT_EQ(std::find(inputs.begin(), inputs.end(), discord.pid()), inputs.end());

    zoom.kill();
    zoom.wait();
    ASSERT_TRUE(eventually([&] {
        detector.refresh();
        return detector.activeMicrophoneApps().empty();
    }));
    EXPECT_EQ(detector.openMeetingApps(), (Names{"Discord", "Slack"}));
    EXPECT_EQ(detector.statusText(), "Meeting app open: Discord, Slack");
    slack.kill();
    discord.kill();
}

TEST(PulseAudioInputProcesses, NoServerMeansNoProcesses) {
    TempDir dir;
    testing_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str());
    EXPECT_TRUE(platform::pulseAudioInputProcesses().empty());
}

} // namespace
} // namespace vellorquin
