#pragma once

// The other programs of the paste tests (testing/text_field_window.cpp, testing/gtk_text_field_window.cpp and
// testing/clipboard_owner.cpp), started with the test's environment under the private X session of
// testing/with-x11-display.

#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A helper program that announces itself with a first line, takes commands on its standard input and ends
// when that closes.
class CommandedProgram {
public:
    CommandedProgram(const std::string& program, std::vector<std::string> arguments,
                     platform::Environment environment = platform::currentEnvironment()) {
        platform::SpawnOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = std::move(environment);
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::pipe();
        process_ = std::make_unique<platform::Subprocess>(options);
        firstLine_ = readLine();
        if (firstLine_.empty())
            throw std::runtime_error(program + " did not start");
    }
    ~CommandedProgram() {
        process_->closeStandardInput();
        if (!process_->waitFor(std::chrono::seconds(5)))
            process_->kill();
    }
    CommandedProgram(const CommandedProgram&) = delete;
    CommandedProgram& operator=(const CommandedProgram&) = delete;

    const std::string& firstLine() const { return firstLine_; }
    pid_t pid() const { return process_->pid(); }
    // The window id announced in "ready 0x…".
    unsigned long window() const {
        return std::stoul(firstLine_.substr(firstLine_.find(' ') + 1), nullptr, 16);
    }

    // The next line; empty when none comes within `limit`.
    std::string readLine(std::chrono::milliseconds limit = kHangLimit) {
        const platform::ReadResult line = process_->readLine(1 << 20, limit);
        return line.status == platform::IoStatus::ok ? line.bytes : std::string();
    }
    // Sends one command line and gives the answer line.
    std::string command(const std::string& line) {
        process_->write(line + "\n", std::chrono::seconds(5));
        return readLine();
    }

private:
    std::unique_ptr<platform::Subprocess> process_;
    std::string firstLine_;
};

// A program with a one-line field, a password field and a multi-line field, on the accessibility bus.
inline std::unique_ptr<CommandedProgram> startTextFieldWindow(std::vector<std::string> arguments = {}) {
    platform::Environment environment = platform::currentEnvironment();
    environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    environment["QT_QPA_PLATFORM"] = "xcb";
    return std::make_unique<CommandedProgram>(testing_support::build_paths::kTextFieldWindow,
                                              std::move(arguments), environment);
}

// The same in GTK 3: a one-line entry and a multi-line text view (the entry focused; the view with
// "--notes").
inline std::unique_ptr<CommandedProgram> startGtkTextFieldWindow(std::vector<std::string> arguments = {}) {
    platform::Environment environment = platform::currentEnvironment();
    environment.erase("NO_AT_BRIDGE");
    environment["GDK_BACKEND"] = "x11";
    return std::make_unique<CommandedProgram>(testing_support::build_paths::kGtkTextFieldWindow,
                                              std::move(arguments), environment);
}

// A program that owns the clipboard with the given formats ("TYPE=text" or "TYPE=hex:…").
inline std::unique_ptr<CommandedProgram> startClipboardOwner(std::vector<std::string> formats) {
    return std::make_unique<CommandedProgram>(testing_support::build_paths::kClipboardOwner,
                                              std::move(formats));
}

// What another program reads from the clipboard: each format the owner offers with its bytes ("unreadable"
// for a format the owner would not give), in the owner's order.
inline std::vector<std::pair<std::string, std::string>> readClipboard() {
    CommandedProgram reader(testing_support::build_paths::kClipboardOwner, {"--read"});
    std::vector<std::pair<std::string, std::string>> formats;
    for (std::string line = reader.readLine(); !line.empty() && line != "end"; line = reader.readLine()) {
        const auto space = line.find(' ');
        std::string value = line.substr(space + 1);
        if (value.rfind("hex:", 0) == 0) {
            std::string bytes;
            for (std::size_t i = 4; i + 1 < value.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16)));
            value = bytes;
        }
        formats.emplace_back(line.substr(0, space), value);
    }
    return formats;
}

} // namespace testing_support
