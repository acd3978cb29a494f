#pragma once

// A desktop of a test's own for starting applications and opening addresses: applications only in
// <root>/data/applications (XDG_DATA_DIRS names an empty folder, so no system application is seen), the
// user's mimeapps.list in <root>/config, and a fake browser (testing/fake-browser) as the handler of https
// that logs each start to <root>/browser.log. GIO reads these folders once per process, so a test program
// makes one such desktop at most.

#include "platform/desktop_entry.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PrivateDesktop {
public:
    static constexpr const char* kBrowserId = "org.lumaret.TestBrowser";

    explicit PrivateDesktop(const std::filesystem::path& root)
        : root_(root), dataHome_("XDG_DATA_HOME", (root / "data").c_str()),
          dataDirs_("XDG_DATA_DIRS", (root / "system").c_str()),
          configHome_("XDG_CONFIG_HOME", (root / "config").c_str()),
          browserLog_("LUMARET_FAKE_BROWSER_LOG", (root / "browser.log").c_str()) {
        std::filesystem::create_directories(applications());
        std::filesystem::create_directories(root / "system");
        std::filesystem::create_directories(root / "config");
    }

    std::filesystem::path applications() const { return root_ / "data" / "applications"; }

    // Writes applications/<id>.desktop that runs `command` (program and arguments, quoted for the Exec
    // line); `extra` lines go into the group as they are. The name is the id unless `extra` names it.
    std::filesystem::path addApplication(const std::string& id, const std::vector<std::string>& command,
                                         const std::vector<std::string>& extra = {}) const {
        std::string exec;
        for (const std::string& argument : command)
            exec += (exec.empty() ? "" : " ") + platform::quoteExecArgument(argument);
        return addEntry(id, platform::escapeDesktopEntryValue(exec), extra);
    }

    // Makes the fake browser the https handler.
    void installBrowser() const {
        addEntry(kBrowserId,
                 platform::escapeDesktopEntryValue(
                     platform::quoteExecArgument(testing_support::build_paths::kFakeBrowser) + " %u"),
                 {"MimeType=x-scheme-handler/https;", "NoDisplay=true"});
        writeFile(root_ / "config" / "mimeapps.list",
                  std::string("[Default Applications]\nx-scheme-handler/https=") + kBrowserId + ".desktop\n");
    }

    // The browser's starts so far: one line each, its arguments separated by spaces.
    std::vector<std::string> browserLog() const {
        std::vector<std::string> lines;
        std::ifstream log(root_ / "browser.log");
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path addEntry(const std::string& id, const std::string& exec,
                                   const std::vector<std::string>& extra) const {
        std::string text = "[Desktop Entry]\nType=Application\nExec=" + exec + "\n";
        bool named = false;
        for (const std::string& line : extra) {
            text += line + "\n";
            named = named || line.starts_with("Name=");
        }
        if (!named)
            text += "Name=" + id + "\n";
        const std::filesystem::path file = applications() / (id + ".desktop");
        writeFile(file, text);
        return file;
    }

    std::filesystem::path root_;
    ScopedEnv dataHome_;
    ScopedEnv dataDirs_;
    ScopedEnv configHome_;
    ScopedEnv browserLog_;
};

} // namespace testing_support
