// A program whose end the tests watch from outside, in one of three roles (the first argument):
//   child               starts a shell through platform::Subprocess from a thread that then ends, checks that
//                       the shell still answers (it then becomes a long sleep, which ends only when killed),
//                       prints its process id and waits for the end of its input
//   temporary-folder    makes this run's temporary folder, prints its path and waits for the end of its input
//   stuck <ms>          watches the termination signals with a deadline of <ms> milliseconds, prints "ready"
//                       and never again returns to its event loop, like a main thread held up by long work
#include "platform/paths.h"
#include "platform/qt/termination_signals.h"
#include "platform/subprocess.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

void waitForEndOfInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

int child() {
    std::unique_ptr<platform::Subprocess> shell;
    pid_t spawningThread = 0;
    std::thread([&] {
        spawningThread = static_cast<pid_t>(::syscall(SYS_gettid));
        platform::SpawnOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "read line && echo \"$line\" && exec sleep 1000"};
        options.environment = {{"PATH", "/usr/bin:/bin"}};
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::pipe();
        shell = std::make_unique<platform::Subprocess>(options);
    }).join();
    // Joined is not yet gone: the thread has fully ended once the kernel no longer lists it.
    const auto listed = std::filesystem::path("/proc/self/task") / std::to_string(spawningThread);
    while (std::filesystem::exists(listed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shell->write("ping\n");
    if (shell->readLine(64, std::chrono::minutes(2)).bytes != "ping") {
        std::cerr << "the child ended with the thread that started it\n";
        return 1;
    }
    std::cout << shell->pid() << std::endl;
    waitForEndOfInput();
    return 0;
}

int temporaryFolder() {
    std::cout << platform::paths::temporaryFolder().string() << std::endl;
    waitForEndOfInput();
    return 0;
}

int stuck(int argc, char** argv, std::chrono::milliseconds deadline) {
    QCoreApplication application(argc, argv);
    platform::TerminationSignals watcher([](int) {}, deadline);
    std::cout << "ready" << std::endl;
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view role = argc > 1 ? argv[1] : "";
    if (role == "child")
        return child();
    if (role == "temporary-folder")
        return temporaryFolder();
    if (role == "stuck" && argc > 2)
        return stuck(argc, argv, std::chrono::milliseconds(std::atoi(argv[2])));
    std::cerr << "usage: lifetime_probe child | temporary-folder | stuck <milliseconds>\n";
    return 2;
}
