// One start of the program for the start-up benchmark, in a process of its own as the user's start is: starts
// on the library folder named by its argument, waits until the program is idle with its window shown, prints
// the milliseconds since main() began, the resident and anonymous resident memory and the heap in use in KiB,
// and ends without tearing down. With --open-meetings (or --open-vocabulary) it then opens the Meetings page
// (or the Vocabulary page) and adds to the line the three memory figures with the Snippets page shown first,
// the milliseconds until the program is idle again and the same three memory figures then; with
// --open-vocabulary it ends the line with the longest turn of the main loop after the window was shown at
// start and the longest while the page opened, in milliseconds.
#include "bench/bench_support.h"
#include "bench/running_program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

// VmRSS of /proc/self/status in KiB: all the memory the process holds resident, its libraries included.
long long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoll(line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto began = std::chrono::steady_clock::now();
    if (argc == 4 && std::string(argv[1]) == "--write") { // a library to start on by hand, or to profile
        bench_support::writeLibrary(argv[3], std::stoul(argv[2]));
        return 0;
    }
    const std::string option = argc == 3 ? argv[2] : "";
    const bool openVocabulary = option == "--open-vocabulary";
    const bool openPage = option == "--open-meetings" || openVocabulary;
    if (argc != 2 && !openPage) {
        std::fprintf(stderr, "usage: home_start_probe <folder> [--open-meetings | --open-vocabulary]\n"
                             "       home_start_probe --write <entries> <folder>\n");
        return 2;
    }
    bench_support::RunningProgram program(argv[1]);
    bench_support::Slowest startTurns, openTurns;
    program.start(&startTurns);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const auto memory = [] {
        std::printf(" %lld %lld %lld", residentKilobytes(),
                    static_cast<long long>(bench_support::rssAnonKilobytes()),
                    static_cast<long long>(mallinfo2().uordblks / 1024));
    };
    std::printf("%.1f", milliseconds);
    memory();
    if (openPage) {
        // From a page that holds nothing of the library, so that the figures are the opened page's alone.
        program.store().setPage(vellorquin::SidebarPage::snippets);
        bench_support::idle();
        malloc_trim(0);
        memory();
        const auto opening = std::chrono::steady_clock::now();
        program.store().setPage(openVocabulary ? vellorquin::SidebarPage::vocabulary
                                               : vellorquin::SidebarPage::meetings);
        bench_support::idle(&openTurns);
        std::printf(
            " %.1f",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count());
        memory();
        if (openVocabulary)
            std::printf(" %.1f %.1f", startTurns.wallMilliseconds, openTurns.wallMilliseconds);
    }
    std::printf("\n");
    std::fflush(stdout);
    std::_Exit(0);
}
