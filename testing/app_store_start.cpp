// The program that the recovery's kill tests start, and kill at a file operation of their choosing: the start
// of a store over the application's test doubles, on a library folder, keeping what the runs in a folder left
// unfinished, run until nothing is left to do.
//   app_store_start <library folder> <runs folder> <models folder>
// What the store says goes to standard error, as the program's does.
#include "app/core/app_store.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: app_store_start <library folder> <runs folder> <models folder>\n";
        return 2;
    }
    platform::ManualMainQueue queue;
    {
        vellorquin::doubles::AppStoreDoubles doubles(queue, argv[3]);
        vellorquin::AppStore::Options options;
        options.root = std::filesystem::path(argv[1]);
        options.interruptedRuns = std::filesystem::path(argv[2]);
        vellorquin::AppStore store(queue, doubles.services(), std::move(options));
        if (!queue.runUntilIdle())
            return 1;
    }
    return queue.runUntilIdle() ? 0 : 1;
}
