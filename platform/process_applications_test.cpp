#include "platform/process_applications.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(ProcessApplications, TheDesktopIdOfAnApplicationsScope) {
    struct Case {
        const char* cgroup;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-41234.scope\n",
         "us.zoom.Zoom"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-org.gnome.Terminal-2210.scope\n",
         "org.gnome.Terminal"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-6f1a2b.scope\n",
         "org.kde.konsole"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-3344.scope\n",
         "firefox-esr"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.dolphin@a1b2c3.service\n",
         "org.kde.dolphin"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-slack.service\n", "slack"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/flatpak-com.slack.Slack-812.scope\n",
         "com.slack.Slack"},
        {"0::/user.slice/user-1000.slice/session-2.scope/gnome-launched-discord.desktop-9911.scope\n",
         "discord"},
        // A helper's own unit inside the application's: the innermost application unit counts.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-41234.scope/"
         "sub\n",
         "us.zoom.Zoom"},
        // cgroup v1: systemd's own hierarchy.
        {"12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-Zoom-77.scope\n0::/\n",
         "Zoom"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome\\x2dsession\\x2dmanager.slice\n",
         std::nullopt},
        {"0::/system.slice/docker-abc.scope\n", std::nullopt},
        {"0::/\n", std::nullopt},
        {"", std::nullopt},
        {"garbage without colons", std::nullopt},
        {"0::/app.slice/app-.scope\n", std::nullopt},
        {"0::/app.slice/app-a-b-c-1.scope\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(desktopIdFromCgroup(c.cgroup), c.id);
    }
}

// A /proc tree as the test lays it out, with the installed applications of a private folder.
class FakeProcessTree : public ::testing::Test {
protected:
    void process(pid_t pid, const std::string& cgroup, const std::optional<std::string>& exe) {
        const auto folder = proc / std::to_string(pid);
        std::filesystem::create_directories(folder);
        writeFile(folder / "cgroup", cgroup);
        if (exe)
            std::filesystem::create_symlink(*exe, folder / "exe");
    }
    void application(const std::string& id, const std::string& exec) {
        std::filesystem::create_directories(applications);
        writeFile(applications / (id + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n");
    }

    TempDir dir;
    std::filesystem::path proc = dir / "proc";
    std::filesystem::path applications = dir / "applications";
};

TEST_F(FakeProcessTree, TheScopeComesFirstThenTheProgram) {
    application("slack", "/usr/bin/slack %U");
    application("Zoom", "/usr/bin/zoom %U");
    application("org.gnome.Terminal", "gnome-terminal");
    process(100, "0::/user.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-5.scope\n",
            "/app/bin/zoom");
    process(200, "0::/\n", "/opt/slack/slack");
    process(300, "0::/user.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-7.scope\n",
            "/usr/bin/slack"); // started from a terminal: the terminal's scope wins
    process(400, "0::/\n", "/usr/bin/zoom (deleted)");
    process(500, "0::/\n", "/usr/bin/bash");
    process(600, "0::/\n", std::nullopt); // another user's process: its program cannot be read
    std::filesystem::create_directories(proc / "self");
    writeFile(proc / "uptime", "1 1\n");

    ProcessApplications processes(proc, {applications});
    EXPECT_EQ(processes.applicationOf(100), "us.zoom.Zoom");
    EXPECT_EQ(processes.applicationOf(200), "slack");
    EXPECT_EQ(processes.applicationOf(300), "org.gnome.Terminal");
    EXPECT_EQ(processes.applicationOf(400), "Zoom");
    EXPECT_EQ(processes.applicationOf(500), std::nullopt);
    EXPECT_EQ(processes.applicationOf(600), std::nullopt);
    EXPECT_EQ(processes.applicationOf(700), std::nullopt) << "a process that has ended";

    auto running = processes.running();
    std::sort(running.begin(), running.end());
    const std::vector<std::pair<pid_t, std::string>> expected = {
        {100, "us.zoom.Zoom"}, {200, "slack"}, {300, "org.gnome.Terminal"}, {400, "Zoom"}};
    EXPECT_EQ(running, expected);
}

TEST_F(FakeProcessTree, AMissingTreeHasNoProcesses) {
    ProcessApplications processes(dir / "nowhere", {applications});
    EXPECT_TRUE(processes.running().empty());
}

} // namespace
} // namespace platform
