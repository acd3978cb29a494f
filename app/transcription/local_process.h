#pragma once

#include "platform/subprocess.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// The environment of every child program the application starts (the whisper.cpp tool and the resident
// worker): nothing that injects libraries or steers ggml, and a fixed PATH.
struct LocalProcessEnvironment {
    static constexpr std::string_view kPath = "/usr/bin:/bin:/usr/sbin:/sbin";

    // Removes names beginning "DYLD_" or "GGML_" and exactly "LD_PRELOAD" and "LD_LIBRARY_PATH" (compared
    // with case), then sets PATH. Everything else passes unchanged.
    static platform::Environment sanitized(platform::Environment environment);
};

// Tests shorten these; the application uses the defaults.
struct LocalProcessTiming {
    std::chrono::milliseconds timeLimit = std::chrono::minutes(30); // measured from the launch
    std::chrono::milliseconds pollInterval{100};
    int stopChecks = 20; // after SIGTERM: this many checks, stopCheckInterval apart, then SIGKILL
    std::chrono::milliseconds stopCheckInterval{50};
};

// Runs the whisper.cpp command-line tool to completion.
struct LocalProcess {
    static constexpr std::string_view kLogFileName = "process.log";

    // Starts the executable with the arguments and the sanitized environment of this process, standard
    // output and error both into a new "process.log" in the directory, and blocks until it ends. Throws the
    // file system's error when the log cannot be created (nothing is started), the platform's launch error,
    // ProviderError for a non-zero status or the time limit, and platform::CancellationError when the
    // cancellation is requested while the child runs. A child stopped by either of the last two gets
    // SIGTERM, then SIGKILL if it still runs after the stop checks; it is always reaped before the throw.
    static void run(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, std::stop_token cancellation,
                    const LocalProcessTiming& timing = {});
};

} // namespace vellorquin
