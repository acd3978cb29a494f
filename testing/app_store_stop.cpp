// The program that the recovery's kill tests kill at a file operation of a Stop: a store over the
// application's test doubles and its own processing task, on a saved library (whose settings choose the
// transcription and whether audio is kept), records a dictation, or a meeting whose two tracks could not be
// mixed, stops it and runs until its work has ended. The recorders capture copies of the given files, under
// their names, in this run's own temporary folder in the runs folder, as the real recorders do.
//   app_store_stop <library folder> <runs folder> <models folder> <microphone capture> [<system track>]
//                  [quit]
// With a system track it is a meeting: its microphone track is transcribed, its system track kept apart. With
// "quit" the program then quits as a termination signal or "Quit Anyway" has it quit (the store's quit-time
// cleanup, to its end), saves that the disk refuses still waiting. What the store says goes to standard
// error, as the program's does.
#include "app/core/app_store.h"
#include "platform/run_folder.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"

#include <filesystem>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    const bool quit = argc > 5 && std::string_view(argv[argc - 1]) == "quit";
    if (quit)
        --argc;
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: app_store_stop <library folder> <runs folder> <models folder> <microphone "
                     "capture> [<system track>] [quit]\n";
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
        store.stopRecording();
        if (!queue.runUntil([&store] { return !store.isStarting() && !store.isProcessing(); }))
            return 1;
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
