#pragma once

#include "platform/subprocess.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

// A private PulseAudio server for one test, in a fresh folder with its own socket; PULSE_SERVER points this
// process at it while the object lives. It has:
//   - the output "lumaret_test_output" (a null sink, 48 kHz stereo), the default output;
//   - the input "lumaret_test_microphone" ("Test microphone", 44.1 kHz mono float), the default input, fed
//     by the test through feedMicrophone(): it records exactly what is written, as fast as it is written;
//   - the input "lumaret_test_line_in" ("another input"), which hears what is played to the null sink
//     "lumaret_test_line".
// As root the server warns that it is not meant to run as root; it is still an ordinary per-user server.
class PulseServer {
public:
    static constexpr const char* kOutput = "lumaret_test_output";
    static constexpr const char* kMicrophone = "lumaret_test_microphone";
    static constexpr const char* kLineIn = "lumaret_test_line_in";
    static constexpr int kMicrophoneRate = 44100;

    PulseServer() {
        const auto socket = folder_ / "native";
        const std::string script =
            "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n" +
            // The server ends with the test process even when that is killed: its standard input is a pipe
            // from this process, and the command line module ends the server at end of file.
            "load-module module-cli exit_on_eof=1\n" + "load-module module-null-sink sink_name=" + kOutput +
            " rate=48000 channels=2\n" + "load-module module-pipe-source source_name=" + kMicrophone +
            " file=" + (folder_ / "microphone").string() +
            " format=float32le rate=44100 channels=1 source_properties=\"device.description='Test "
            "microphone'\"\n"
            "load-module module-null-sink sink_name=lumaret_test_line rate=48000 channels=2\n"
            "load-module module-remap-source master=lumaret_test_line.monitor source_name=" +
            kLineIn + " source_properties=\"device.description='another input'\"\n" + "set-default-sink " +
            kOutput + "\n" + "set-default-source " + kMicrophone + "\n";
        writeFile(folder_ / "server.pa", script);
        std::filesystem::create_directories(folder_ / "run");
        std::filesystem::create_directories(folder_ / "state");
        platform::SpawnOptions options;
        options.executable = "/usr/bin/pulseaudio";
        options.arguments = {"--daemonize=no",
                             "--system=no",
                             "--exit-idle-time=-1",
                             "--use-pid-file=no",
                             "-n",
                             "-F",
                             (folder_ / "server.pa").string(),
                             "--log-target=stderr"};
        options.environment = serverEnvironment();
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::file(folder_ / "server.log");
        options.standardError = platform::Redirect::standardOutput();
        server_ = std::make_unique<platform::Subprocess>(options);
        address_ = "unix:" + socket.string();
        pointer_ = std::make_unique<ScopedEnv>("PULSE_SERVER", address_.c_str());
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (run({"/usr/bin/pactl", "info"}) != 0) {
            if (!server_->running() || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the private PulseAudio server did not start:\n" + log());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (log().find("Failed to load module") != std::string::npos)
            throw std::runtime_error("the private PulseAudio server lacks a device:\n" + log());
    }

    ~PulseServer() {
        pointer_.reset();
        server_->terminate();
        if (!server_->waitFor(std::chrono::seconds(5)))
            server_->kill();
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::filesystem::path& folder() const { return folder_.path(); }
    std::string log() const {
        try {
            return readFile(folder_ / "server.log");
        } catch (const std::exception&) {
            return {};
        }
    }

    // Runs a client tool (pactl, paplay) against this server; returns its exit code.
    int run(const std::vector<std::string>& command) const {
        platform::SpawnOptions options;
        options.executable = command.front();
        options.arguments.assign(command.begin() + 1, command.end());
        options.environment = serverEnvironment();
        options.environment["PULSE_SERVER"] = address_;
        options.standardInput = platform::Redirect::null();
        options.standardOutput = platform::Redirect::null();
        options.standardError = platform::Redirect::null();
        platform::Subprocess child(options);
        const auto status = child.wait();
        return status.reason == platform::ExitStatus::Reason::exit ? status.status : 128 + status.status;
    }

    // Plays a file to a sink (the default output when empty) and waits until it has been played.
    int play(const std::filesystem::path& file, const std::string& sink = {}) const {
        std::vector<std::string> command{"/usr/bin/paplay"};
        if (!sink.empty())
            command.push_back("--device=" + sink);
        command.push_back(file.string());
        return run(command);
    }

    // Starts playing a file to the default output and returns at once; the playing ends with the object.
    std::unique_ptr<platform::Subprocess> startPlaying(const std::filesystem::path& file) const {
        platform::SpawnOptions options;
        options.executable = "/usr/bin/paplay";
        options.arguments = {file.string()};
        options.environment = serverEnvironment();
        options.environment["PULSE_SERVER"] = address_;
        options.standardInput = platform::Redirect::null();
        options.standardOutput = platform::Redirect::null();
        options.standardError = platform::Redirect::null();
        return std::make_unique<platform::Subprocess>(options);
    }

    // Writes mono float samples into the test microphone.
    void feedMicrophone(std::span<const float> samples) const {
        const int fd = ::open((folder_ / "microphone").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open the test microphone's pipe");
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size_bytes();
        while (left > 0) {
            const ssize_t written = ::write(fd, bytes, left);
            if (written <= 0) {
                ::close(fd);
                throw std::runtime_error("cannot write the test microphone's pipe");
            }
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        ::close(fd);
    }

private:
    platform::Environment serverEnvironment() const {
        return {{"HOME", folder_.path().string()},
                {"PATH", "/usr/bin:/bin"},
                {"PULSE_RUNTIME_PATH", (folder_ / "run").string()},
                {"PULSE_STATE_PATH", (folder_ / "state").string()},
                {"XDG_RUNTIME_DIR", (folder_ / "run").string()}};
    }

    TempDir folder_;
    std::unique_ptr<platform::Subprocess> server_;
    std::string address_;
    std::unique_ptr<ScopedEnv> pointer_;
};

} // namespace testing_support
