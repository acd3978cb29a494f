#include "app/desktop/xdg_login_item_service.h"
#include "app/library/provider_error.h"
#include "platform/desktop_entry.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class LoginItemTest : public ::testing::Test {
protected:
    LoginItemTest() { std::filesystem::create_directories(dir / "My Apps/lib/lumaret"); }

    TempDir dir;
    const std::filesystem::path program = dir / "My Apps/bin/Lumaret";
    const std::filesystem::path autostart = dir / "config/autostart";
    const std::filesystem::path entry = autostart / "Lumaret.desktop";
};

TEST_F(LoginItemTest, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    XdgLoginItemService service(program, autostart);
    service.setEnabled(true);
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Lumaret\n"
                               "Comment=Start Lumaret when you log in\n"
                               "Exec=\"" +
                                   program.string() +
                                   "\"\n"
                                   "Terminal=false\n"
                                   "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(service.isEnabled());
    EXPECT_EQ(service.status(), LoginItemService::Status::enabled);
    service.setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(service.isEnabled());
    EXPECT_EQ(service.status(), LoginItemService::Status::notRegistered);
    service.setEnabled(false); // already off: nothing to do
}

TEST_F(LoginItemTest, ExecLineRunsExactlyTheInstalledProgram) {
    for (const std::string prefix :
         {"plain", "with space", "dollar$sign", "back\\slash", "quote\"d", "50%"}) {
        const std::filesystem::path installed = dir / prefix / "bin/Lumaret";
        std::filesystem::create_directories(dir / prefix / "lib/lumaret");
        XdgLoginItemService(installed, autostart).setEnabled(true);
        const auto written = platform::DesktopEntry::read(entry);
        ASSERT_TRUE(written);
        EXPECT_EQ(platform::splitExec(*written->value("Exec")), std::vector<std::string>{installed.string()})
            << prefix;
        XdgLoginItemService(installed, autostart).setEnabled(false);
    }
}

TEST_F(LoginItemTest, EnablingKeepsAnEntryThatIsOnAndReplacesOneTheSessionSkips) {
    std::filesystem::create_directories(autostart);
    struct Case {
        const char* what;
        std::string existing;
        bool rewritten;
    };
    const Case cases[] = {
        {"on", "[Desktop Entry]\nType=Application\nExec=/elsewhere/Lumaret\n", false},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", true},
        {"switched off", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", true},
    };
    for (const auto& c : cases) {
        writeFile(entry, c.existing);
        XdgLoginItemService(program, autostart).setEnabled(true);
        EXPECT_EQ(readFile(entry) != c.existing, c.rewritten) << c.what;
    }
    // Off: a skipped entry is removed too.
    writeFile(entry, "[Desktop Entry]\nHidden=true\n");
    XdgLoginItemService(program, autostart).setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(LoginItemTest, OnlyTheInstalledProgramRegistersItself) {
    const std::string message =
        "Launch at login requires the packaged Lumaret. Open the app from your applications "
        "menu and try again.";
    struct Case {
        std::filesystem::path executable;
    };
    const Case cases[] = {
        {dir / "build/app/ui/Lumaret"},       // a build folder
        {dir / "My Apps/bin/lumaret-helper"}, // another program
        {dir / "elsewhere/bin/Lumaret"},      // no resources beside it
        {""},
    };
    for (const auto& c : cases) {
        for (bool enabled : {true, false}) {
            try {
                XdgLoginItemService(c.executable, autostart).setEnabled(enabled);
                ADD_FAILURE() << c.executable;
            } catch (const ProviderError& error) {
                EXPECT_EQ(error.what(), message);
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(autostart));
    // An entry left by an installed copy does not make a build folder's program registered.
    XdgLoginItemService(program, autostart).setEnabled(true);
    for (const auto& c : cases)
        EXPECT_EQ(XdgLoginItemService(c.executable, autostart).status(), LoginItemService::Status::notFound);
}

} // namespace
} // namespace vellorquin
