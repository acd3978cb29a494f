#include "app/transcription/local_process.h"

#include "app/library/provider_error.h"
#include "platform/task.h"

#include <algorithm>

namespace vellorquin {

namespace {

bool removedFromChildren(const std::string& name) {
    return name.starts_with("DYLD_") || name.starts_with("GGML_") || name == "LD_PRELOAD" ||
           name == "LD_LIBRARY_PATH";
}

std::string exitStatusMessage(const platform::ExitStatus& status) {
    // A child ended by a signal reads as the signal's number, the way the process object of the original
    // platform reports an uncaught signal: a tool killed by the kernel's out-of-memory killer says
    // "status 9", and the message already points at the available memory.
    return "whisper-cli exited with status " + std::to_string(status.status) +
           ". Check the executable, model and available memory.";
}

// SIGTERM, then up to stopChecks checks; sleeps are skipped once cancellation is requested, so a cancelled
// child that ignores SIGTERM is killed at once. The child is reaped before this returns.
void stop(platform::Subprocess& child, const std::stop_token& cancellation,
          const LocalProcessTiming& timing) {
    child.terminate();
    for (int check = 0; check < timing.stopChecks; ++check) {
        if (!child.running())
            break;
        if (!cancellation.stop_requested())
            child.waitFor(timing.stopCheckInterval);
    }
    child.kill();
    child.wait();
}

} // namespace

platform::Environment LocalProcessEnvironment::sanitized(platform::Environment environment) {
    std::erase_if(environment, [](const auto& entry) { return removedFromChildren(entry.first); });
    environment["PATH"] = std::string(kPath);
    return environment;
}

void LocalProcess::run(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, std::stop_token cancellation,
                       const LocalProcessTiming& timing) {
    platform::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = LocalProcessEnvironment::sanitized(platform::currentEnvironment());
    options.standardOutput = platform::Redirect::file(directory / kLogFileName);
    options.standardError = platform::Redirect::standardOutput();
    platform::Subprocess child(options);

    // A monotonic clock: a change of the wall clock must neither end a run early nor extend it.
    const auto deadline = std::chrono::steady_clock::now() + timing.timeLimit;
    for (;;) {
        if (const auto status = child.tryWait()) {
            if (status->succeeded())
                return;
            throw ProviderError(exitStatusMessage(*status));
        }
        if (cancellation.stop_requested()) {
            stop(child, cancellation, timing);
            throw platform::CancellationError();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop(child, cancellation, timing);
            throw ProviderError("Local transcription timed out after 30 minutes.");
        }
        child.waitFor(timing.pollInterval);
    }
}

} // namespace vellorquin
