#pragma once

// Helpers for tests that run against the private X server of testing/with-x11-display: a main queue that
// runs in real time (testing/real_time_queue.h), a second X client that types and clicks through XTest, and
// the helper programs that play other applications.

// clang-format off
#include <gtest/gtest.h> // before the X11 headers: their macro None would break it
// clang-format on

#include "platform/subprocess.h"
#include "testing/eventually.h"
#include "testing/real_time_queue.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Another client of the test's X server that types and clicks like a user, through XTest.
class FakeUser {
public:
    FakeUser() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            throw std::runtime_error("no X display");
    }
    ~FakeUser() { XCloseDisplay(display_); }
    FakeUser(const FakeUser&) = delete;
    FakeUser& operator=(const FakeUser&) = delete;

    Display* display() const { return display_; }

    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Presses the modifiers and the key, keeps the key down for `hold`, then releases all in reverse order.
    void press(const std::vector<KeySym>& modifiers, KeySym keysym,
               std::chrono::milliseconds hold = std::chrono::milliseconds(30)) {
        for (KeySym modifier : modifiers)
            key(modifier, true);
        key(keysym, true);
        std::this_thread::sleep_for(hold);
        key(keysym, false);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
            key(*modifier, false);
    }
    void button(unsigned button, bool down) {
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// The keyboard's repeat, on while the object lives, as a desktop repeats a held key: after 250 ms, 30 times a
// second. The test display keeps it off otherwise (a press whose release a loaded machine delays would
// repeat), so only a test of what a repeated key does turns it on.
class KeyRepeat {
public:
    explicit KeyRepeat(Display* display) : display_(display) {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 250, 1000 / 30);
        XAutoRepeatOn(display_);
        XSync(display_, False);
    }
    ~KeyRepeat() {
        XAutoRepeatOff(display_);
        XSync(display_, False);
    }
    KeyRepeat(const KeyRepeat&) = delete;
    KeyRepeat& operator=(const KeyRepeat&) = delete;

private:
    Display* display_;
};

// One of the helper programs, started with the test's environment; it has announced itself with a first
// line ("ready…") and ends when the object goes.
class HelperProgram {
public:
    HelperProgram(const std::string& program, std::vector<std::string> arguments) {
        platform::SpawnOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = platform::currentEnvironment();
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::pipe();
        process_ = std::make_unique<platform::Subprocess>(options);
        const platform::ReadResult line = process_->readLine(4096, kHangLimit);
        if (line.status != platform::IoStatus::ok)
            throw std::runtime_error(program + " did not start");
        firstLine_ = line.bytes;
    }
    ~HelperProgram() {
        process_->closeStandardInput();
        if (!process_->waitFor(std::chrono::seconds(5)))
            process_->kill();
    }
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

    const std::string& firstLine() const { return firstLine_; }
    // The next line the program prints; empty when none comes within `limit`.
    std::string readLine(std::chrono::milliseconds limit = kHangLimit) {
        const platform::ReadResult line = process_->readLine(4096, limit);
        return line.status == platform::IoStatus::ok ? line.bytes : std::string();
    }
    pid_t pid() const { return process_->pid(); }
    // The window id a test window announces in "ready 0x…".
    unsigned long window() const {
        return std::stoul(firstLine_.substr(firstLine_.find(' ') + 1), nullptr, 16);
    }

private:
    std::unique_ptr<platform::Subprocess> process_;
    std::string firstLine_;
};

} // namespace testing_support
