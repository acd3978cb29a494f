#pragma once

// The real Lumaret program as a user starts it on the private X session of testing/with-x11-display, on Qt's
// X11 platform: with fresh home, data, configuration and cache folders and no sound server, so that nothing
// of the user's is read or written, and with the first-run guide already done. It is ended when the test
// ends; what it said is kept for the test's failure messages.

#include "platform/subprocess.h"
#include "platform/user_defaults.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class RunningLumaret {
public:
    RunningLumaret()
        : home_("HOME", (dir / "home").c_str()), data_("XDG_DATA_HOME", (dir / "data").c_str()),
          config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
          cache_("XDG_CACHE_HOME", (dir / "cache").c_str()),
          // No sound server answers there: nothing of the user's is used.
          pulse_("PULSE_SERVER", ("unix:" + (dir / "no-sound-server").string()).c_str()),
          qpa_("QT_QPA_PLATFORM", "xcb") {
        std::filesystem::create_directories(dir / "home");
        platform::UserDefaults().set("didCompleteWelcomeGuideV1", true);
    }
    ~RunningLumaret() {
        if (program_) {
            program_->terminate();
            if (!program_->waitFor(std::chrono::seconds(20)))
                program_->kill();
        }
    }
    RunningLumaret(const RunningLumaret&) = delete;
    RunningLumaret& operator=(const RunningLumaret&) = delete;

    // Starts it with the test's environment as it is now.
    void start(std::vector<std::string> arguments = {}) {
        platform::SpawnOptions options;
        options.executable = build_paths::kLumaret;
        options.arguments = std::move(arguments);
        options.environment = platform::currentEnvironment();
        options.standardOutput = platform::Redirect::file(dir / "lumaret.log");
        options.standardError = platform::Redirect::standardOutput();
        program_ = std::make_unique<platform::Subprocess>(options);
    }

    pid_t pid() const { return program_->pid(); }
    // Waits until the program has ended, all of it: the threads of a killed program end one by one after its
    // main thread, and its files and sockets stay open until the last has. False when it has not ended within
    // `limit`.
    bool waitForEnd(std::chrono::milliseconds limit = kHangLimit) {
        return program_->waitFor(limit).has_value();
    }
    std::string log() const { return readFile(dir / "lumaret.log"); }

    TempDir dir;

private:
    ScopedEnv home_, data_, config_, cache_, pulse_, qpa_;
    std::unique_ptr<platform::Subprocess> program_;
};

} // namespace testing_support
