// The program that the recovery's kill tests kill at a file operation of a Stop: a store over the
// application's test doubles and its own processing task, on a saved library (whose settings choose the
// transcription and whether audio is kept), records a dictation, or a meeting, stops it and runs until its
// work has ended. The recorders capture in this run's own temporary folder in the runs folder, as the real
// recorders do.
//   app_store_stop <library folder> <runs folder> <models folder> <microphone capture> [<system track>]
//                  [quit|turning]
//   app_store_stop <library folder> <runs folder> <models folder> --meeting <seconds> stop|quit
// The first records copies of the given files, under their names: with a system track it is a meeting whose
// two tracks could not be mixed (its microphone track is transcribed, its system track kept apart). With
// "quit" the program then quits as a termination signal or "Quit Anyway" has it quit (the store's quit-time
// cleanup, to its end), saves that the disk refuses still waiting. The second records a meeting with the
// real meeting recorder, <seconds> of a tone on its microphone and on the system audio, in the temporary
// folder of XDG_CACHE_HOME (the runs folder given), and ends it by its Stop (then transcribed) or by the quit
// (kept for a later transcription). With "turning" the first prints "stopping" as it stops, and then
// "turned" at each turn of its queue until the Stop's work and every write of the lists handed over have
// ended, as a window goes on answering (a test that holds a write sees whether it would). A SIGTERM or SIGINT
// ends the run at once, whatever it is doing, as a second termination signal ends the program: the store goes
// there, and nothing of the queue runs after it. What the store says goes to standard error, as the program's
// does.
#include "app/capture/meeting_recorder.h"
#include "app/core/app_store.h"
#include "platform/paths.h"
#include "platform/run_folder.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/platform/manual_main_queue.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A 440 Hz tone of interleaved frames at 48 kHz.
std::vector<float> tone(int channels, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] =
                0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(frame) / 48000));
    return samples;
}

// SIGTERM and SIGINT, handed to the queue by a thread of their own, as the program's watcher does: the
// handlers (which every thread runs, those that libraries start before main too) only write the signal to a
// pipe.
int signalPipe[2] = {-1, -1};

class SignalWatcher {
public:
    explicit SignalWatcher(platform::MainQueue& queue) : queue_(queue) {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the signals");
        struct sigaction action {};
        action.sa_handler = [](int number) {
            const auto byte = static_cast<char>(number);
            [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // as the program's: a call the signal meets goes on
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        std::thread([this] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            const std::lock_guard lock(mutex_);
            if (watching_)
                queue_.post([this] { signalled_ = true; });
        }).detach();
    }
    ~SignalWatcher() {
        const std::lock_guard lock(mutex_);
        watching_ = false;
    }
    bool signalled() const { return signalled_; }

private:
    platform::MainQueue& queue_;
    std::mutex mutex_;
    bool watching_ = true;
    bool signalled_ = false; // main thread
};

int meeting(const std::filesystem::path& library, const std::filesystem::path& runs,
            const std::filesystem::path& models, double seconds, bool quit) {
    // The real recorders capture in this run's folder of the temporary folder that XDG_CACHE_HOME names.
    if (std::filesystem::path(platform::paths::sharedTemporaryFolder()) != runs) {
        std::cerr << "app_store_stop: the runs folder is not the temporary folder of XDG_CACHE_HOME\n";
        return 2;
    }
    platform::ManualMainQueue queue;
    SignalWatcher watcher(queue);
    {
        vellorquin::doubles::AppStoreDoubles doubles(queue, models);
        vellorquin::AppStore::Services services = doubles.services();
        services.processRecording = nullptr; // the application's own
        const auto capture = std::make_shared<platform::FakeAudioCapture>();
        services.meetingRecorder = std::make_unique<vellorquin::MeetingRecorder>(queue, capture);
        vellorquin::AppStore::Options options;
        options.root = library;
        options.startDesktop = false;
        vellorquin::AppStore store(queue, std::move(services), std::move(options));
        // Until its work has ended, or a signal ends the run at once.
        const auto runUntil = [&](const std::function<bool()>& done) {
            return queue.runUntil([&] { return watcher.signalled() || done(); });
        };
        const auto signalledOrIdle = [&] { return runUntil([] { return false; }) || queue.runUntilIdle(); };
        if (!signalledOrIdle())
            return 1;
        if (watcher.signalled())
            return 0;
        store.toggleRecording(true);
        if (!runUntil([&store] { return store.isRecording(); }))
            return 1;
        if (watcher.signalled())
            return 0;
        if (!capture->deliverInput(tone(1, seconds)) || !capture->deliverOutput(tone(2, seconds)))
            return 1;
        std::cout << "recorded" << std::endl; // for a test that ends it: from here there is a meeting to keep
        platform::TaskHandle<void> quitting;
        if (quit)
            quitting = platform::spawn(queue, [&store] { return store.prepareForTermination(); });
        else
            store.stopRecording();
        if (!runUntil(
                [&] { return quit ? quitting.isDone() : !store.isStarting() && !store.isProcessing(); }))
            return 1;
        // What the Stop leaves to do (its recording's move), as the program does before it is quit.
        if (!quit && !watcher.signalled() && !signalledOrIdle())
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[4]) == "--meeting")
        return meeting(argv[1], argv[2], argv[3], std::stod(argv[5]), std::string_view(argv[6]) == "quit");
    const bool quit = argc > 5 && std::string_view(argv[argc - 1]) == "quit";
    const bool turning = argc > 5 && std::string_view(argv[argc - 1]) == "turning";
    if (quit || turning)
        --argc;
    if (argc != 5 && argc != 6) {
        std::cerr
            << "usage: app_store_stop <library folder> <runs folder> <models folder> <microphone "
               "capture> [<system track>] [quit|turning]\n"
               "       app_store_stop <library folder> <runs folder> <models folder> --meeting <seconds> "
               "stop|quit\n";
        return 2;
    }
    const bool meeting = argc == 6;
    const std::filesystem::path run = platform::run_folder::held(argv[2]);
    const std::filesystem::path microphone(argv[4]);
    platform::ManualMainQueue queue;
    {
        vellorquin::doubles::AppStoreDoubles doubles(queue, argv[3]);
        vellorquin::AppStore::Services services = doubles.services();
        services.processRecording = nullptr; // the application's own
        vellorquin::AppStore::Options options;
        options.root = std::filesystem::path(argv[1]);
        options.startDesktop = false;
        vellorquin::AppStore store(queue, std::move(services), std::move(options));
        if (!queue.runUntilIdle())
            return 1;
        doubles.recorder->source = microphone;
        doubles.recorder->recordingFile = run / microphone.filename();
        doubles.meetingRecorder->source = microphone;
        doubles.meetingRecorder->recordingFile = run / microphone.filename();
        if (meeting) {
            const std::filesystem::path system(argv[5]);
            std::filesystem::copy_file(system, run / system.filename());
            doubles.meetingRecorder->recovered = {run / system.filename()};
        }
        store.toggleRecording(meeting);
        if (!queue.runUntilIdle() || !store.isRecording())
            return 1;
        bool stopped = false;
        std::function<void()> turn = [&] {
            std::cout << "turned" << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!stopped || store.recordingStorage().writing())
                queue.post(turn);
        };
        if (turning) {
            std::cout << "stopping" << std::endl;
            queue.post(turn);
        }
        store.stopRecording();
        if (!queue.runUntil([&store] { return !store.isStarting() && !store.isProcessing(); }))
            return 1;
        stopped = true;
        if (quit) {
            // The retries of a refused save repeat for as long as the run goes on: not run until idle.
            auto quitting = platform::spawn(queue, [&store] { return store.prepareForTermination(); });
            if (!queue.runUntil([&quitting] { return quitting.isDone(); }))
                return 1;
        } else if (!queue.runUntilIdle(true)) {
            return 1;
        }
    }
    return queue.runUntilIdle() ? 0 : 1;
}
