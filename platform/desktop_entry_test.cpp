#include "platform/desktop_entry.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly) {
    const DesktopEntry entry = DesktopEntry::parse("Name=Before any group\n"
                                                   "[Desktop Entry]\n"
                                                   "# a comment\n"
                                                   "Name = Text Editor \n"
                                                   "Name[de]=Texteditor\n"
                                                   "Name[sr@latin]=Uređivač\n"
                                                   "Name[pt_BR]=Editor de texto\n"
                                                   "Comment=Two\\slines\\nhere \\\\ done\n"
                                                   "Categories=Utility;TextEditor;Odd\\;One;\n"
                                                   "Terminal=true\n"
                                                   "Name=a second Name is ignored\n"
                                                   "no equals sign\n"
                                                   "[Desktop Action new-window]\n"
                                                   "Exec=other\n");
    EXPECT_EQ(entry.value("Name"), "Text Editor");
    EXPECT_EQ(entry.value("Comment"), "Two lines\nhere \\ done");
    EXPECT_EQ(entry.list("Categories"), (std::vector<std::string>{"Utility", "TextEditor", "Odd;One"}));
    EXPECT_TRUE(entry.boolean("Terminal"));
    EXPECT_FALSE(entry.boolean("NoDisplay"));
    EXPECT_EQ(entry.value("Exec"), std::nullopt);

    struct Case {
        const char* locale;
        const char* expected;
    };
    for (const Case c :
         {Case{"de_AT.UTF-8", "Texteditor"}, Case{"de", "Texteditor"}, Case{"pt_BR.UTF-8", "Editor de texto"},
          Case{"pt_PT", "Text Editor"}, Case{"sr_RS@latin", "Uređivač"}, Case{"C", "Text Editor"},
          Case{"", "Text Editor"}}) {
        EXPECT_EQ(entry.localizedValue("Name", c.locale), c.expected) << c.locale;
    }
}

TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhenNeededAndSplitBack) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"/usr/bin/Lumaret", "/usr/bin/Lumaret"},
        {"/opt/My Apps/bin/Lumaret", "\"/opt/My Apps/bin/Lumaret\""},
        {"/home/a$b/Lumaret", "\"/home/a\\$b/Lumaret\""},
        {"/x/\"quoted\"/`tick`", "\"/x/\\\"quoted\\\"/\\`tick\\`\""},
        {"/x/back\\slash", "\"/x/back\\\\slash\""},
        {"/x/100%/Lumaret", "/x/100%%/Lumaret"},
        {"/x/50% off/Lumaret", "\"/x/50%% off/Lumaret\""},
        {"/x/semi;colon", "\"/x/semi;colon\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteExecArgument(c.argument), c.quoted) << c.argument;
        // Written into a file and read back, the Exec line runs exactly that program.
        const DesktopEntry entry = DesktopEntry::parse(
            "[Desktop Entry]\nExec=" + escapeDesktopEntryValue(quoteExecArgument(c.argument) + " %U"));
        EXPECT_EQ(splitExec(*entry.value("Exec")), std::vector<std::string>{c.argument}) << c.argument;
    }
    EXPECT_EQ(splitExec("env GDK_BACKEND=x11 gedit --new-window %F"),
              (std::vector<std::string>{"env", "GDK_BACKEND=x11", "gedit", "--new-window"}));
}

TEST(DesktopEntry, ValuesSurviveEscapingRoundTrip) {
    for (const std::string text : {" leading space", "tab\there", "line\nbreak", "back\\slash", "plain"}) {
        const DesktopEntry entry =
            DesktopEntry::parse("[Desktop Entry]\nName=" + escapeDesktopEntryValue(text) + "\n");
        EXPECT_EQ(entry.value("Name"), text);
    }
}

TEST(DesktopFileIndex, EarlierFoldersWinAndHiddenEntriesHide) {
    TempDir dir;
    const auto home = dir / "home", system = dir / "system";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(system / "kde");
    writeFile(home / "org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Home editor\n");
    writeFile(system / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=System editor\n");
    writeFile(home / "org.example.Gone.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    writeFile(system / "org.example.Gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\n");
    writeFile(system / "kde/okular.desktop", "[Desktop Entry]\nType=Application\nName=Okular\n");
    writeFile(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=A link\n");
    writeFile(system / "notes.txt", "[Desktop Entry]\nName=not a desktop file\n");
    writeFile(system / "broken.desktop", "no group at all\n");

    const DesktopFileIndex index({home, system, dir / "missing"});
    ASSERT_NE(index.find("org.example.Editor"), nullptr);
    EXPECT_EQ(index.find("org.example.Editor")->entry.value("Name"), "Home editor");
    EXPECT_EQ(index.find("org.example.Gone"), nullptr);
    ASSERT_NE(index.find("kde-okular"), nullptr);
    EXPECT_EQ(index.find("link"), nullptr);
    EXPECT_EQ(index.find("notes"), nullptr);
    EXPECT_EQ(index.find("broken"), nullptr);
    EXPECT_EQ(index.findIgnoringCase("KDE-Okular")->id, "kde-okular");
}

TEST(DesktopFileIndex, FoldersFollowTheXdgVariables) {
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", "/data/home");
    testing_support::ScopedEnv dataDirs("XDG_DATA_DIRS", "/one::relative/path:/two/");
    EXPECT_EQ(DesktopFileIndex::applicationFolders(),
              (std::vector<std::filesystem::path>{"/data/home/applications", "/one/applications",
                                                  "/two/applications"}));
    testing_support::ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);
    testing_support::ScopedEnv noDataDirs("XDG_DATA_DIRS", "");
    testing_support::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(
        DesktopFileIndex::applicationFolders(),
        (std::vector<std::filesystem::path>{"/home/someone/.local/share/applications",
                                            "/usr/local/share/applications", "/usr/share/applications"}));
}

} // namespace
} // namespace platform
