#include "platform/error.h"
#include "platform/x11/x11_global_input.h"
#include "testing/build_paths.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeUser;
using testing_support::HelperProgram;
using testing_support::RealTimeQueue;

constexpr std::uint32_t kControl = 0x1000, kOption = 0x0800, kShift = 0x0200, kCommand = 0x0100;
constexpr std::uint32_t kSpace = 49, kK = 40, kF5 = 96;

struct Event {
    std::string kind;
    std::uint32_t value = 0;
    bool down = false;
    friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << "(" << e.value << (e.down ? ", down)" : ", up)");
}

class GlobalInputTest : public ::testing::Test {
protected:
    GlobalInputTest() : input(queue) {
        input.setHandlers({
            .hotKey =
                [this](std::uint32_t id, bool pressed) {
                    events.push_back({"hotKey", id, pressed});
                },
            .escape =
                [this] {
                    events.push_back({"escape", 0, true});
                },
            .mouseButton =
                [this](int button, bool down) {
                    events.push_back({"mouse", static_cast<std::uint32_t>(button), down});
                },
        });
    }

    // Waits until `count` events have arrived, then a little longer so that a duplicate would show.
    std::vector<Event> collect(std::size_t count) {
        queue.runUntil([&] { return events.size() >= count; });
        queue.runFor(300ms);
        return std::exchange(events, {});
    }

    RealTimeQueue queue;
    X11GlobalInput input;
    FakeUser user;
    std::vector<Event> events;
};

TEST_F(GlobalInputTest, EachCombinationFiresItsOwnIdOncePerPressAndRelease) {
    struct Case {
        std::uint32_t id, keyCode, modifiers;
        std::vector<KeySym> keys;
        KeySym key;
    };
    const Case cases[] = {
        {1, kSpace, kControl | kOption, {XK_Control_L, XK_Alt_L}, XK_space},
        {2, kSpace, kControl | kOption | kShift, {XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_space},
        {0xFFFFFFFE, kSpace, kControl | kShift, {XK_Control_L, XK_Shift_L}, XK_space},
        {0xFFFFFFFF, kK, kControl | kOption, {XK_Control_L, XK_Alt_L}, XK_k},
        {3, kF5, kCommand | kShift, {XK_Super_L, XK_Shift_L}, XK_F5},
        {7, 0, kCommand, {XK_Super_L}, XK_a},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(input.registerHotKey(c.id, c.keyCode, c.modifiers)) << c.id;
    for (const auto& c : cases) {
        user.press(c.keys, c.key);
        EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", c.id, true}, {"hotKey", c.id, false}})) << c.id;
    }
    // The key alone, or with a modifier too many or too few, is not a shortcut.
    user.press({}, XK_space);
    user.press({XK_Control_L}, XK_space);
    user.press({XK_Control_L, XK_Alt_L, XK_Super_L}, XK_space);
    EXPECT_EQ(collect(0), std::vector<Event>{});
}

TEST_F(GlobalInputTest, CapsLockAndNumLockDoNotChangeTheCombination) {
    ASSERT_TRUE(input.registerHotKey(1, kSpace, kControl | kOption));
    struct Case {
        const char* what;
        std::vector<KeySym> locks;
    };
    const Case cases[] = {
        {"caps lock", {XK_Caps_Lock}}, {"num lock", {XK_Num_Lock}}, {"both", {XK_Caps_Lock, XK_Num_Lock}}};
    for (const auto& c : cases) {
        for (KeySym lock : c.locks)
            user.press({}, lock);
        user.press({XK_Control_L, XK_Alt_L}, XK_space);
        EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 1, true}, {"hotKey", 1, false}})) << c.what;
        for (KeySym lock : c.locks)
            user.press({}, lock); // off again
    }
}

TEST_F(GlobalInputTest, HeldKeyRepeatsIntoOnePressAndOneRelease) {
    ASSERT_TRUE(input.registerHotKey(1, kSpace, kControl | kOption));
    ASSERT_TRUE(input.registerHotKey(2, kSpace, kControl | kOption | kShift));
    // The server repeats a key held longer than its repeat delay.
    const testing_support::KeyRepeat repeat(user.display());
    XKeyboardState keyboard;
    XGetKeyboardControl(user.display(), &keyboard);
    ASSERT_TRUE(keyboard.global_auto_repeat);

    user.press({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_space, 900ms);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 2, true}, {"hotKey", 2, false}}));
    user.press({XK_Control_L, XK_Alt_L}, XK_space, 900ms);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 1, true}, {"hotKey", 1, false}}));
}

// Other programs treat a keyboard held by another client as losing it (GTK programs take the focus from their
// field): a shortcut's press gives the keyboard back at once, and the press's end is still seen.
TEST_F(GlobalInputTest, APressedShortcutLeavesTheKeyboardToOtherPrograms) {
    ASSERT_TRUE(input.registerHotKey(2, kSpace, kControl | kOption | kShift));
    const testing_support::KeyRepeat repeat(user.display());
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_space})
        user.key(key, true);
    ASSERT_TRUE(queue.runUntil([&] { return !events.empty(); }));
    Display* display = user.display();
    EXPECT_EQ(
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    // Held past the repeat delay, each repeated press takes the key's grab again: it is given back as well.
    queue.runFor(600ms);
    EXPECT_TRUE(queue.runUntil([&] {
        return XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                             CurrentTime) == GrabSuccess;
    }));
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    for (KeySym key : {XK_space, XK_Shift_L, XK_Alt_L, XK_Control_L})
        user.key(key, false);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 2, true}, {"hotKey", 2, false}}));
}

TEST_F(GlobalInputTest, ReleasingTheModifiersFirstStillEndsTheHold) {
    ASSERT_TRUE(input.registerHotKey(2, kSpace, kControl | kOption | kShift));
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_space})
        user.key(key, true);
    for (KeySym key : {XK_Shift_L, XK_Alt_L, XK_Control_L, XK_space})
        user.key(key, false);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 2, true}, {"hotKey", 2, false}}));
}

TEST_F(GlobalInputTest, CombinationHeldByAnotherProgramIsUnavailableWhileTheOthersWork) {
    HelperProgram grabber(testing_support::build_paths::kX11KeyGrabber,
                          {"space", std::to_string(ControlMask | Mod1Mask)});
    ASSERT_EQ(grabber.firstLine(), "ready");

    EXPECT_FALSE(input.registerHotKey(1, kSpace, kControl | kOption));
    EXPECT_TRUE(input.registerHotKey(2, kSpace, kControl | kOption | kShift));
    EXPECT_TRUE(input.registerHotKey(3, kK, kControl | kOption));

    user.press({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_space);
    user.press({XK_Control_L, XK_Alt_L}, XK_k);
    EXPECT_EQ(collect(4),
              (std::vector<Event>{
                  {"hotKey", 2, true}, {"hotKey", 2, false}, {"hotKey", 3, true}, {"hotKey", 3, false}}));

    // The lock variants that were granted before the refusal were given back: another program can take them.
    HelperProgram capsVariant(testing_support::build_paths::kX11KeyGrabber,
                              {"space", std::to_string(ControlMask | Mod1Mask | LockMask)});
    EXPECT_EQ(capsVariant.firstLine(), "ready");
}

TEST_F(GlobalInputTest, KeysWithoutAPlaceInTheTableAreUnavailable) {
    EXPECT_FALSE(input.registerHotKey(1, 53, kControl)); // Escape is no shortcut key
    EXPECT_FALSE(input.registerHotKey(1, 500, kControl));
}

TEST_F(GlobalInputTest, UnregisteredCombinationIsGivenBack) {
    ASSERT_TRUE(input.registerHotKey(1, kSpace, kControl | kOption));
    input.unregisterHotKey(1);
    user.press({XK_Control_L, XK_Alt_L}, XK_space);
    EXPECT_EQ(collect(0), std::vector<Event>{});
    HelperProgram grabber(testing_support::build_paths::kX11KeyGrabber,
                          {"space", std::to_string(ControlMask | Mod1Mask)});
    EXPECT_EQ(grabber.firstLine(), "ready");

    // Registering an id again replaces its combination.
    ASSERT_TRUE(input.registerHotKey(4, kK, kControl | kOption));
    ASSERT_TRUE(input.registerHotKey(4, kK, kControl | kShift));
    user.press({XK_Control_L, XK_Alt_L}, XK_k);
    user.press({XK_Control_L, XK_Shift_L}, XK_k);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 4, true}, {"hotKey", 4, false}}));
}

TEST_F(GlobalInputTest, ShortcutFollowsItsKeyToANewKeyCode) {
    ASSERT_TRUE(input.registerHotKey(1, kF5, kControl | kOption));
    // Put F5 on another key, as a changed layout would.
    Display* display = user.display();
    const KeyCode oldKey = XKeysymToKeycode(display, XK_F5);
    const KeyCode newKey = XKeysymToKeycode(display, XK_F13) != 0 ? XKeysymToKeycode(display, XK_F13) : 200;
    KeySym noSymbol = XK_F14, f5 = XK_F5;
    XChangeKeyboardMapping(display, oldKey, 1, &noSymbol, 1);
    XChangeKeyboardMapping(display, newKey, 1, &f5, 1);
    XSync(display, False);
    queue.runFor(500ms);
    ASSERT_EQ(XKeysymToKeycode(display, XK_F5), newKey);

    user.press({XK_Control_L, XK_Alt_L}, XK_F5);
    EXPECT_EQ(collect(2), (std::vector<Event>{{"hotKey", 1, true}, {"hotKey", 1, false}}));
}

TEST_F(GlobalInputTest, EscapeFromAnotherClientFiresCancelOncePerPress) {
    input.monitorEscape(true);
    user.press({}, XK_Escape);
    EXPECT_EQ(collect(1), (std::vector<Event>{{"escape", 0, true}}));
    user.press({XK_Shift_L, XK_Control_L}, XK_Escape);
    EXPECT_EQ(collect(1), (std::vector<Event>{{"escape", 0, true}}));
    user.press({}, XK_a);
    EXPECT_EQ(collect(0), std::vector<Event>{});

    input.monitorEscape(false);
    user.press({}, XK_Escape);
    EXPECT_EQ(collect(0), std::vector<Event>{});
}

TEST_F(GlobalInputTest, EscapeIsSeenWhileAnotherProgramHoldsTheKeyboard) {
    input.monitorEscape(true);
    HelperProgram grabber(testing_support::build_paths::kX11KeyGrabber, {"Escape", "0"});
    ASSERT_EQ(grabber.firstLine(), "ready");
    user.press({}, XK_Escape);
    EXPECT_EQ(collect(1), (std::vector<Event>{{"escape", 0, true}}));
}

TEST_F(GlobalInputTest, MonitoredMouseButtonReportsDownAndUpInStoredNumbers) {
    struct Case {
        int stored;
        unsigned x11;
    };
    for (const Case c : {Case{2, 2}, Case{3, 8}, Case{4, 9}}) {
        input.monitorMouseButton(c.stored);
        for (unsigned other : {1u, 2u, 3u, 8u, 9u}) {
            if (other == c.x11)
                continue;
            user.button(other, true);
            user.button(other, false);
        }
        EXPECT_EQ(collect(0), std::vector<Event>{}) << c.stored;
        user.button(c.x11, true);
        user.button(c.x11, false);
        const auto button = static_cast<std::uint32_t>(c.stored);
        EXPECT_EQ(collect(2), (std::vector<Event>{{"mouse", button, true}, {"mouse", button, false}}))
            << c.stored;
    }
    for (auto off : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{5}}) {
        input.monitorMouseButton(off);
        for (unsigned button : {1u, 2u, 3u, 8u, 9u}) {
            user.button(button, true);
            user.button(button, false);
        }
        EXPECT_EQ(collect(0), std::vector<Event>{});
    }
}

TEST(GlobalInput, HandlersOfADestroyedInputAreNeverCalled) {
    RealTimeQueue queue;
    int calls = 0;
    {
        X11GlobalInput input(queue);
        input.setHandlers({.hotKey = [&](std::uint32_t, bool) { ++calls; }, .escape = {}, .mouseButton = {}});
        ASSERT_TRUE(input.registerHotKey(1, kSpace, kControl | kOption));
        FakeUser user;
        user.press({XK_Control_L, XK_Alt_L}, XK_space);
        std::this_thread::sleep_for(300ms); // the events are posted, not yet run
    }
    queue.runFor(100ms);
    EXPECT_EQ(calls, 0);
}

TEST(GlobalInput, NoDisplayIsAnError) {
    RealTimeQueue queue;
    EXPECT_THROW(X11GlobalInput(queue, ":987"), Error);
}

} // namespace
} // namespace platform
