#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/qt_mode_switcher_panel.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/x11/x11_global_input.h"
#include "platform/x11/x11_window_system.h"
#include "testing/desktop_test_programs.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/x11_test_support.h" // last: the X11 headers' macros clash with Qt's

#include <QCursor>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;
using floating_panels::SwitcherKey;
using platform::qt_testing::processEventsUntil;

std::vector<DictationMode> modes(std::size_t count) {
    std::vector<DictationMode> list;
    for (std::size_t i = 0; i < count; ++i) {
        DictationMode mode;
        mode.name = "Mode " + std::to_string(i + 1);
        list.push_back(mode);
    }
    return list;
}

class QtModeSwitcherPanelTest : public ::testing::Test {
protected:
    QtModeSwitcherPanelTest() { QCursor::setPos(200, 200); }

    void open(const std::vector<DictationMode>& list, std::optional<platform::Uuid> selected = std::nullopt) {
        panel.show(
            list, selected, [this](const platform::Uuid& id) { chosen.push_back("choose " + id.string()); },
            [this](const platform::Uuid& id) { chosen.push_back("record " + id.string()); });
    }
    // Lets posted callbacks run.
    void settle() {
        processEventsUntil([] { return false; }, 100);
    }

    platform::QtMainQueue queue;
    QtModeSwitcherPanel panel{queue};
    std::vector<std::string> chosen;
};

TEST_F(QtModeSwitcherPanelTest, OpensCentredWithTheSelectedModeHighlighted) {
    open({});
    EXPECT_EQ(panel.window(), nullptr);

    const auto three = modes(3);
    open(three, three[1].id);
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(panel.selection(), (floating_panels::ModeSwitcherSelection{1, 3}));
    const platform::Rect area = currentMonitors().front().workArea;
    EXPECT_EQ(panel.window()->geometry(),
              QRect(area.x + area.width / 2 - 190, area.y + area.height / 2 - 131, 380, 262));

    open(modes(10), platform::Uuid::random());
    EXPECT_EQ(panel.selection(), (floating_panels::ModeSwitcherSelection{0, 10}));
    EXPECT_EQ(panel.window()->height(), 480);

    QCursor::setPos(2000, 300);
    open(three);
    EXPECT_GE(panel.window()->geometry().x(), 1280);
}

TEST_F(QtModeSwitcherPanelTest, KeysMoveChooseRecordAndClose) {
    const auto three = modes(3);
    struct Case {
        std::vector<std::tuple<SwitcherKey, bool, bool>> keys;
        std::vector<std::string> chosen;
    };
    const Case cases[] = {
        {{{SwitcherKey::down, false, false},
          {SwitcherKey::down, false, false},
          {SwitcherKey::down, false, false},
          {SwitcherKey::returnKey, false, false}},
         {"choose " + three[0].id.string()}},
        {{{SwitcherKey::tab, true, false}, {SwitcherKey::returnKey, false, true}},
         {"record " + three[2].id.string()}},
        {{{SwitcherKey::up, false, false}, {SwitcherKey::keypadEnter, false, false}},
         {"choose " + three[2].id.string()}},
        {{{SwitcherKey::tab, false, false}, {SwitcherKey::escape, false, false}}, {}},
    };
    for (const Case& c : cases) {
        chosen.clear();
        open(three);
        for (const auto& [key, shift, command] : c.keys)
            EXPECT_TRUE(panel.handleKey(key, shift, command));
        EXPECT_TRUE(chosen.empty()); // callbacks run after the key has been handled
        settle();
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_FALSE(panel.isShown());
    }
    open(three);
    EXPECT_FALSE(panel.handleKey(SwitcherKey::other, false, false));
    panel.highlight(2);
    EXPECT_TRUE(panel.isShown()); // a click on a row only moves the highlight
    EXPECT_EQ(panel.selection().index, 2);
    panel.hide();
    panel.finish(false);
    settle();
    EXPECT_TRUE(chosen.empty()); // hiding forgot the callbacks
}

// With real keys: the panel takes the keyboard once the shortcut that opened it has let go of it, and gives
// it back when it closes, so the program the user works in keeps the focus throughout.
TEST_F(QtModeSwitcherPanelTest, GrabsTheKeyboardOnceTheShortcutLetsGoOfIt) {
    auto program = testing_support::startTextFieldWindow();
    platform::X11WindowSystem windows;
    platform::X11GlobalInput input(queue);
    ASSERT_TRUE(input.registerHotKey(0xFFFFFFFF, 40, 0x1000 | 0x0800)); // Control-Alt-K
    testing_support::FakeUser user;
    user.key(XK_Control_L, true);
    user.key(XK_Alt_L, true);
    user.key(XK_k, true);
    processEventsUntil([] { return false; }, 100);

    const auto three = modes(3);
    open(three);
    // The shortcut gave the keyboard back at its press: the panel has it with the shortcut's keys still down,
    // and their release changes nothing.
    ASSERT_TRUE(processEventsUntil([&] { return panel.holdsKeyboard(); }));
    user.key(XK_k, false);
    user.key(XK_Alt_L, false);
    user.key(XK_Control_L, false);
    processEventsUntil([] { return false; }, 150);
    EXPECT_TRUE(panel.holdsKeyboard());

    user.press({}, XK_Down);
    user.press({}, XK_Down);
    ASSERT_TRUE(processEventsUntil([&] { return panel.selection().index == 2; }));
    user.press({XK_Control_L}, XK_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"record " + three[2].id.string()});
    EXPECT_FALSE(panel.holdsKeyboard());
    EXPECT_EQ(windows.frontApplication()->pid, program->pid());

    // Typing reaches the program again.
    user.press({}, XK_a);
    EXPECT_TRUE(processEventsUntil([&] { return program->command("value") == "value a"; }));
}

} // namespace
} // namespace vellorquin::ui
