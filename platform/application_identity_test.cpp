#include "platform/application_identity.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(ApplicationIdentity, WindowPropertiesLeadToTheDesktopFile) {
    TempDir dir;
    writeFile(dir / "org.gnome.TextEditor.desktop",
              "[Desktop Entry]\nType=Application\nName=Text Editor\nName[fr]=Éditeur de texte\n"
              "Exec=gnome-text-editor %U\nStartupWMClass=gnome-text-editor\n");
    writeFile(
        dir / "firefox-esr.desktop",
        "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/usr/lib/firefox-esr/firefox-esr %u\n");
    writeFile(dir / "org.example.Term.desktop",
              "[Desktop Entry]\nType=Application\nName=Term\nCategories=System;TerminalEmulator;\nExec=env "
              "A=1 B=2 example-term\n");
    writeFile(dir / "debian-xterm.desktop",
              "[Desktop Entry]\nType=Application\nName=XTerm\nCategories=System;TerminalEmulator;\n"
              "StartupWMClass=XTerm\n");
    // The program name of this test process, for the match through the process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    writeFile(dir / "org.example.Self.desktop",
              "[Desktop Entry]\nType=Application\nName=Self\nExec=\"/opt/some where/" + self + "\" --flag\n");
    const DesktopFileIndex index({dir.path()});

    struct Case {
        const char* what;
        WindowFacts window;
        ApplicationIdentity expected;
    };
    const Case cases[] = {
        {"GTK application id",
         {std::nullopt, "gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"},
         {"org.gnome.TextEditor", "Éditeur de texte", false}},
        {"StartupWMClass",
         {std::nullopt, "gnome-text-editor", "Gnome-text-editor", std::nullopt},
         {"org.gnome.TextEditor", "Éditeur de texte", false}},
        {"unknown GTK id falls through to the class",
         {std::nullopt, "xterm", "XTerm", "org.unknown.App"},
         {"debian-xterm", "XTerm", true}},
        {"class as id, any case",
         {std::nullopt, "Navigator", "Firefox-esr", std::nullopt},
         {"firefox-esr", "Firefox ESR", false}},
        {"process program",
         {getpid(), "anything", "Anything", std::nullopt},
         {"org.example.Self", "Self", false}},
        {"nothing fits",
         {std::nullopt, "mystery", "Mystery", std::nullopt},
         {std::nullopt, "Mystery", false}},
        {"nothing fits, no class",
         {std::nullopt, "", "", "org.unknown.App"},
         {std::nullopt, "org.unknown.App", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identifyApplication(c.window, index, "fr_FR.UTF-8"), c.expected) << c.what;

    // A terminal found through an Exec line that sets variables with env.
    const DesktopFileIndex termIndex({dir.path()});
    EXPECT_EQ(termIndex.findByProgram("example-term")->id, "org.example.Term");
}

} // namespace
} // namespace platform
