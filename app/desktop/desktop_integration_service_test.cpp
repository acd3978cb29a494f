#include "app/desktop/desktop_integration_service.h"
#include "app/library/app_settings.h"
#include "platform/crypto.h"
#include "platform/x11/x11_global_input.h"
#include "testing/platform/fake_accessibility_tree.h"
#include "testing/platform/fake_pasteboard.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <set>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using platform::AccessibleElement;
using platform::AccessibleFlag;
using platform::AccessibleText;
using platform::FakeAccessibilityTree;
using platform::PasteboardContents;
using platform::Rect;
using platform::TextRange;
namespace messages = integration_messages;

constexpr pid_t kOwnProcess = 10;
constexpr pid_t kEditor = 100;
constexpr pid_t kOther = 200;

// Global input that records what is asked of it; the test plays the events.
class ScriptedInput final : public platform::GlobalInput {
public:
    void setHandlers(Handlers value) override { handlers = std::move(value); }
    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        if (taken.contains(id))
            return false;
        registered[id] = {keyCode, modifiers};
        return true;
    }
    void unregisterHotKey(std::uint32_t id) override { registered.erase(id); }
    void monitorEscape(bool on) override { escape = on; }
    void monitorMouseButton(std::optional<int> button) override { mouseButton = button; }

    std::set<std::uint32_t> ids() const {
        std::set<std::uint32_t> result;
        for (const auto& [id, spec] : registered)
            result.insert(id);
        return result;
    }

    Handlers handlers;
    std::map<std::uint32_t, HotKeySpec> registered;
    std::set<std::uint32_t> taken;
    bool escape = false;
    std::optional<int> mouseButton;
};

// A desktop whose front application is set by the test.
class ScriptedWindows final : public platform::WindowSystem {
public:
    std::optional<platform::FrontApplication> frontApplication() override { return front; }
    bool activate(platform::WindowId window) override {
        activations.push_back(window);
        if (!activationWorks)
            return false;
        if (switchesAwayOnActivation)
            front = otherApplication();
        else if (window == editor().window)
            front = editor();
        return true;
    }
    Keystroke sendPasteKeystroke(bool terminal) override {
        keystrokes.push_back(terminal ? "ctrl+shift+v" : "ctrl+v");
        if (onKeystroke)
            onKeystroke();
        return keyboardHasV ? Keystroke::sent : Keystroke::noKey;
    }
    std::vector<platform::Monitor> monitors() override { return {}; }
    std::optional<platform::WindowId> applicationWindow(const platform::ApplicationRef&) override {
        return 7;
    }
    bool isRunning(const platform::ApplicationRef&) override { return running; }
    std::optional<bool> isFullscreen(platform::WindowId) override { return false; }
    bool requestFullscreen(platform::WindowId, bool) override { return true; }
    std::optional<Rect> frame(platform::WindowId) override { return Rect{0, 0, 100, 100}; }
    bool moveResize(platform::WindowId, const Rect&) override { return true; }

    static platform::FrontApplication editor() {
        return {7, kEditor, {"org.example.Editor", "Editor", false}};
    }
    static platform::FrontApplication otherApplication() {
        return {9, kOther, {"org.example.Other", "Other", false}};
    }
    static platform::FrontApplication ourselves() { return {11, kOwnProcess, {"lumaret", "Lumaret", false}}; }

    std::optional<platform::FrontApplication> front = editor();
    bool activationWorks = true;
    bool switchesAwayOnActivation = false;
    bool running = true;
    bool keyboardHasV = true;
    std::function<void()> onKeystroke;
    std::vector<platform::WindowId> activations;
    std::vector<std::string> keystrokes;
};

class DesktopIntegrationServiceTest : public ::testing::Test {
protected:
    DesktopIntegrationServiceTest() {
        desktop.onToggle = [this] { calls.push_back("toggle"); };
        desktop.onHoldStart = [this] { calls.push_back("holdStart"); };
        desktop.onHoldEnd = [this] { calls.push_back("holdEnd"); };
        desktop.onMouseHoldStart = [this] { calls.push_back("mouseHoldStart"); };
        desktop.onMouseHoldEnd = [this] { calls.push_back("mouseHoldEnd"); };
        desktop.onWorkflow = [this] { calls.push_back("workflow"); };
        desktop.onShowModeSwitcher = [this] { calls.push_back("switcher"); };
        desktop.onCancel = [this] { calls.push_back("cancel"); };
        desktop.onModeShortcut = [this](const platform::Uuid& id) { calls.push_back("mode " + id.string()); };
        buildTree();
    }

    // An editor window with a message field that has the focus.
    void buildTree() {
        const AccessibleElement window = tree.add({.texts = {{AccessibleText::role, "frame"}}});
        const AccessibleElement panel =
            tree.add({.texts = {{AccessibleText::role, "panel"}}, .window = window});
        field = tree.add({
            .texts = {{AccessibleText::role, platform::accessible_role::textField},
                      {AccessibleText::value, "Dear team, hello"},
                      {AccessibleText::selectedText, "hello"},
                      {AccessibleText::placeholder, "Write a message"},
                      {AccessibleText::address, "https://Mail.Example.COM./inbox"}},
            .flags = {{AccessibleFlag::enabled, true}, {AccessibleFlag::editable, true}},
            .parent = panel,
            .window = window,
            .selection = TextRange{11, 5},
            .frame = Rect{40, 60, 300, 24},
            .valueSettable = true,
        });
        tree.node(panel).parent = window;
        tree.focus[kEditor] = field;
    }

    platform::Date now() const {
        return platform::Date{1000 + std::chrono::duration<double>(queue.now().time_since_epoch()).count()};
    }

    // Runs the paste to its end and gives its error message, if any.
    std::optional<std::string> paste(std::string text, bool requireOriginalSelection = false) {
        auto task = platform::spawn(queue, [this, text, requireOriginalSelection] {
            return desktop.paste(text, requireOriginalSelection);
        });
        queue.runUntil([&] { return task.isDone(); });
        try {
            task.result();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }

    AppSettings contextSettings() const {
        AppSettings settings;
        settings.captureFocusedText = true;
        settings.captureSelectedText = true;
        settings.captureRecentClipboard = true;
        return settings;
    }

    platform::ManualMainQueue queue;
    ScriptedInput input;
    ScriptedWindows windows;
    FakeAccessibilityTree tree;
    platform::FakePasteboard pasteboard;
    DesktopIntegrationService desktop{
        {queue, input, windows, tree, pasteboard, kOwnProcess, [this] { return now(); }}};
    AccessibleElement field;
    std::vector<std::string> calls;
};

DictationMode modeWithShortcut(std::string name, std::optional<HotKeySpec> shortcut) {
    DictationMode mode;
    mode.name = std::move(name);
    mode.shortcut = shortcut;
    return mode;
}

TEST_F(DesktopIntegrationServiceTest, RegistersNothingUntilConfiguredThenEveryShortcutByItsId) {
    EXPECT_TRUE(input.registered.empty());
    EXPECT_FALSE(input.escape);
    const std::vector<DictationMode> modes{
        modeWithShortcut("Plain", std::nullopt),
        modeWithShortcut("Email", HotKeySpec{HotKeySpec::kSpaceKey, HotKeySpec::kCommand}),
        modeWithShortcut("Notes", HotKeySpec{0, HotKeySpec::kCommand | HotKeySpec::kOption}),
    };
    ASSERT_TRUE(desktop.configure(AppSettings{}, modes));
    EXPECT_EQ(input.ids(), (std::set<std::uint32_t>{1, 2, 4, 5, 0xFFFFFFFE, 0xFFFFFFFF}));
    EXPECT_EQ(input.registered[4], *modes[1].shortcut);
    EXPECT_TRUE(input.escape);
    EXPECT_EQ(input.mouseButton, std::nullopt);

    for (std::uint32_t id : {1u, 0xFFFFFFFEu, 0xFFFFFFFFu, 4u, 5u, 3u, 6u}) {
        input.handlers.hotKey(id, true);
        input.handlers.hotKey(id, false);
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"toggle", "workflow", "switcher", "mode " + modes[1].id.string(),
                                        "mode " + modes[2].id.string()}));
}

TEST_F(DesktopIntegrationServiceTest, RefusedConfigurationKeepsTheShortcutsItHad) {
    ASSERT_TRUE(desktop.configure(AppSettings{}, {}));
    const auto before = input.registered;

    AppSettings clash;
    clash.holdShortcut = clash.toggleShortcut;
    EXPECT_FALSE(desktop.configure(clash, {}));
    EXPECT_EQ(desktop.hotKeyError(), "Hold to record and Toggle recording use the same shortcut (" +
                                         clash.toggleShortcut.displayName() + ").");
    EXPECT_EQ(input.registered, before);

    for (std::int64_t button : {1, 5, 0, -2}) {
        AppSettings mouse;
        mouse.mouseRecordingButton = button;
        EXPECT_FALSE(desktop.configure(mouse, {})) << button;
        EXPECT_EQ(desktop.hotKeyError(), std::string(messages::kUnsupportedMouseButton));
        EXPECT_EQ(input.registered, before);
        EXPECT_EQ(input.mouseButton, std::nullopt);
    }
    input.handlers.hotKey(1, true);
    EXPECT_EQ(calls, std::vector<std::string>{"toggle"});

    AppSettings mouse;
    mouse.mouseRecordingButton = 3;
    EXPECT_TRUE(desktop.configure(mouse, {}));
    EXPECT_EQ(desktop.hotKeyError(), std::nullopt);
    EXPECT_EQ(input.mouseButton, 3);
    EXPECT_EQ(desktop.monitoredMouseButton(), 3);
}

TEST_F(DesktopIntegrationServiceTest, TakenShortcutIsReportedWhileTheOthersWork) {
    input.taken = {4};
    const std::vector<DictationMode> modes{
        modeWithShortcut("First", HotKeySpec{0, HotKeySpec::kCommand}),
        modeWithShortcut("Second", HotKeySpec{11, HotKeySpec::kCommand}),
        modeWithShortcut("Third", HotKeySpec{8, HotKeySpec::kCommand}),
    };
    EXPECT_FALSE(desktop.configure(AppSettings{}, modes));
    EXPECT_EQ(desktop.hotKeyError(), std::string(messages::kShortcutUnavailable) + "Second (" +
                                         modes[1].shortcut->displayName() + ")" +
                                         std::string(messages::kShortcutUnavailableAdvice));
    EXPECT_EQ(input.ids(), (std::set<std::uint32_t>{1, 2, 3, 5, 0xFFFFFFFE, 0xFFFFFFFF}));
    EXPECT_TRUE(input.escape);
    input.handlers.hotKey(5, true);
    input.handlers.escape();
    EXPECT_EQ(calls, (std::vector<std::string>{"mode " + modes[2].id.string(), "cancel"}));
}

// A combination that another program held at start comes back once that program lets go of it, without a
// restart; until then Home names what is missing.
TEST_F(DesktopIntegrationServiceTest, TakenShortcutsAreTriedAgainUntilTheyAreFree) {
    int changes = 0;
    desktop.onHotKeyErrorChanged = [&] { ++changes; };
    const std::vector<DictationMode> modes{modeWithShortcut("Email", HotKeySpec{0, HotKeySpec::kCommand})};
    const AppSettings settings;
    input.taken = {1, 3};
    EXPECT_FALSE(desktop.configure(settings, modes));
    const std::string both = std::string(messages::kShortcutUnavailable) + "Toggle recording (" +
                             settings.toggleShortcut.displayName() + "); Email (" +
                             modes[0].shortcut->displayName() + ")" +
                             std::string(messages::kShortcutUnavailableAdvice);
    EXPECT_EQ(desktop.hotKeyError(), both);

    queue.advance(DesktopIntegrationService::kShortcutRetry * 3);
    EXPECT_EQ(desktop.hotKeyError(), both);
    EXPECT_EQ(changes, 0);

    input.taken = {1};
    queue.advance(DesktopIntegrationService::kShortcutRetry);
    EXPECT_EQ(desktop.hotKeyError(), std::string(messages::kShortcutUnavailable) + "Toggle recording (" +
                                         settings.toggleShortcut.displayName() + ")" +
                                         std::string(messages::kShortcutUnavailableAdvice));
    EXPECT_EQ(changes, 1);
    input.handlers.hotKey(3, true);
    EXPECT_EQ(calls, std::vector<std::string>{"mode " + modes[0].id.string()});

    input.taken.clear();
    queue.advance(DesktopIntegrationService::kShortcutRetry);
    EXPECT_EQ(desktop.hotKeyError(), std::nullopt);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(input.ids(), (std::set<std::uint32_t>{1, 2, 3, 0xFFFFFFFE, 0xFFFFFFFF}));
    input.handlers.hotKey(1, true);
    EXPECT_EQ(calls.back(), "toggle");

    // Nothing missing: nothing is tried any more, and stopping leaves nothing to retry.
    input.taken = {1};
    queue.advance(DesktopIntegrationService::kShortcutRetry * 2);
    EXPECT_EQ(changes, 2);
    desktop.stop();
    input.taken.clear();
    queue.advance(DesktopIntegrationService::kShortcutRetry * 2);
    EXPECT_TRUE(input.ids().empty());
}

TEST_F(DesktopIntegrationServiceTest, HoldsEndOnceWhetherReleasedOrStopped) {
    AppSettings settings;
    settings.mouseRecordingButton = 2;
    settings.mouseRecordingBehavior = MouseRecordingBehavior::hold;
    ASSERT_TRUE(desktop.configure(settings, {}));

    for (int repeat = 0; repeat < 3; ++repeat)
        input.handlers.hotKey(2, true);
    input.handlers.hotKey(2, false);
    input.handlers.hotKey(2, false);
    EXPECT_EQ(std::exchange(calls, {}), (std::vector<std::string>{"holdStart", "holdEnd"}));

    input.handlers.hotKey(2, true);
    input.handlers.mouseButton(2, true);
    input.handlers.mouseButton(2, true);
    desktop.stop();
    input.handlers.hotKey(2, false);
    input.handlers.mouseButton(2, false);
    EXPECT_EQ(std::exchange(calls, {}),
              (std::vector<std::string>{"holdStart", "mouseHoldStart", "holdEnd", "mouseHoldEnd"}));
    EXPECT_TRUE(input.registered.empty());
    EXPECT_FALSE(input.escape);

    // Applying settings during a hold ends it the same way.
    desktop.start();
    input.handlers.hotKey(2, true);
    EXPECT_TRUE(desktop.configure(settings, {}));
    EXPECT_EQ(calls, (std::vector<std::string>{"holdStart", "holdEnd"}));
}

TEST(MouseRecordingGesture, PairsPressesAndReleasesByBehaviour) {
    using Action = MouseRecordingGesture::Action;
    struct Case {
        std::optional<int> button;
        MouseRecordingBehavior behavior;
        std::vector<std::pair<int, bool>> events;
        std::vector<std::optional<Action>> expected;
    };
    const Case cases[] = {
        {3,
         MouseRecordingBehavior::toggle,
         {{3, true}, {3, false}, {3, true}, {3, false}},
         {Action::toggle, std::nullopt, Action::toggle, std::nullopt}},
        {3, MouseRecordingBehavior::toggle, {{4, true}, {4, false}}, {std::nullopt, std::nullopt}},
        {2,
         MouseRecordingBehavior::hold,
         {{2, true}, {2, true}, {2, false}, {2, false}},
         {Action::holdStart, std::nullopt, Action::holdEnd, std::nullopt}},
        {2, MouseRecordingBehavior::hold, {{2, false}}, {std::nullopt}},
        {1, MouseRecordingBehavior::toggle, {{1, true}}, {std::nullopt}},
        {std::nullopt, MouseRecordingBehavior::hold, {{2, true}}, {std::nullopt}},
    };
    for (const Case& c : cases) {
        MouseRecordingGesture gesture{c.button, c.behavior, false};
        std::vector<std::optional<Action>> actions;
        for (const auto& [button, down] : c.events)
            actions.push_back(gesture.receive(button, down));
        EXPECT_EQ(actions, c.expected) << c.button.value_or(-1);
    }
}

TEST(RecentClipboardTracker, ReadsOnlyPlainTextWithoutConcealedMarkers) {
    struct Case {
        std::vector<std::string> types;
        bool allowed;
    };
    const Case cases[] = {
        {{"UTF8_STRING"}, true},
        {{"text/html", "text/plain;charset=utf-8"}, true},
        {{"TARGETS", "TIMESTAMP", "STRING"}, true},
        {{"public.utf8-plain-text", "public.rtf"}, true},
        {{"image/png"}, false},
        {{}, false},
        {{"UTF8_STRING", "x-kde-passwordManagerHint"}, false},
        {{"text/plain", "org.nspasteboard.ConcealedType"}, false},
        {{"text/plain", "application/x-KeePass-Entry"}, false},
        {{"text/plain", "x-Auto-Generated"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecentClipboardTracker::allows(c.types), c.allowed) << ::testing::PrintToString(c.types);
}

TEST_F(DesktopIntegrationServiceTest, RecentClipboardIsOtherProgramsPlainTextForThreeSeconds) {
    pasteboard.otherProgramWrites({{{"UTF8_STRING", "on the board before"}}});
    AppSettings settings;
    settings.captureRecentClipboard = true;
    ASSERT_TRUE(desktop.configure(settings, {}));
    queue.advance(1s);
    EXPECT_EQ(desktop.clipboardTracker().text, std::nullopt);

    struct Case {
        PasteboardContents copied;
        std::optional<std::string> recent;
    };
    const Case cases[] = {
        {{{{"text/html", "<b>copied</b>"}, {"UTF8_STRING", " copied text\r\n"}}}, "copied text"},
        {{{{"image/png", "\x89PNG"}}}, std::nullopt},
        {{{{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}}, std::nullopt},
        {{{{"UTF8_STRING", "   \n"}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        pasteboard.stringReads = 0;
        pasteboard.otherProgramWrites(c.copied);
        queue.advance(300ms);
        EXPECT_EQ(desktop.clipboardTracker().text, c.recent);
        std::vector<std::string> types;
        for (const auto& [type, bytes] : c.copied.formats)
            types.push_back(type);
        if (!RecentClipboardTracker::allows(types)) {
            EXPECT_EQ(pasteboard.stringReads, 0);
        }
    }

    pasteboard.otherProgramWrites({{{"UTF8_STRING", "fresh"}}});
    queue.advance(250ms);
    queue.advance(2s);
    desktop.captureTarget(settings, false);
    ASSERT_TRUE(desktop.consumeContext());
    queue.advance(1500ms);
    desktop.captureTarget(settings, false);
    EXPECT_EQ(desktop.consumeContext(), std::nullopt);

    // The application's own writes are never taken for something the user copied.
    desktop.copy("our transcript");
    queue.advance(500ms);
    EXPECT_EQ(desktop.clipboardTracker().text, std::nullopt);
}

TEST_F(DesktopIntegrationServiceTest, CaptureFillsTheTargetAndTheContext) {
    AppSettings settings = contextSettings();
    ASSERT_TRUE(desktop.configure(settings, {}));
    pasteboard.otherProgramWrites({{{"UTF8_STRING", "copied a moment ago"}}});
    queue.advance(250ms);

    desktop.captureTarget(settings, false);
    EXPECT_EQ(desktop.targetAppName(), "Editor");
    EXPECT_EQ(desktop.targetBundleID(), "org.example.Editor");
    EXPECT_EQ(desktop.targetSiteHost(), "mail.example.com");
    EXPECT_TRUE(desktop.hasFocusedTarget());
    EXPECT_EQ(desktop.targetFingerprint(),
              (PasteDestinationFingerprint{platform::accessible_role::textField, std::nullopt,
                                           "Write a message", platform::crypto::sha256Hex("Dear team, hello"),
                                           TextRange{11, 5}, Rect{40, 60, 300, 24}}));
    const auto context = desktop.consumeContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->application, "Editor");
    EXPECT_EQ(context->siteHost, "mail.example.com");
    EXPECT_EQ(context->focusedText, "Dear team, hello");
    EXPECT_EQ(context->selectedText, "hello");
    EXPECT_EQ(context->recentClipboard, "copied a moment ago");
    EXPECT_EQ(desktop.consumeContext(), std::nullopt);
}

TEST_F(DesktopIntegrationServiceTest, CaptureKeepsToTheLimitsOfEachText) {
    struct Case {
        std::size_t valueLength;
        std::size_t selectionLength;
        std::size_t focusedExpected;
        std::optional<std::size_t> selectedExpected;
    };
    const Case cases[] = {
        {5000, 2000, 4000, 2000},
        {4000, 2001, 4000, std::nullopt},
        {10, 0, 10, std::nullopt},
    };
    AppSettings settings = contextSettings();
    for (const Case& c : cases) {
        tree.node(field).texts[AccessibleText::value] = std::string(c.valueLength, 'v');
        tree.node(field).texts[AccessibleText::selectedText] = std::string(c.selectionLength, 's');
        tree.node(field).selection = TextRange{0, static_cast<std::int64_t>(c.selectionLength)};
        desktop.captureTarget(settings, false);
        const auto context = desktop.consumeContext();
        ASSERT_TRUE(context) << c.valueLength;
        EXPECT_EQ(context->focusedText->size(), c.focusedExpected);
        EXPECT_EQ(context->selectedText ? std::optional(context->selectedText->size()) : std::nullopt,
                  c.selectedExpected);
        // The selection is checked again by a paste that must replace it, only when it was taken.
        EXPECT_EQ(paste("x", true),
                  c.selectedExpected ? std::nullopt : std::optional(std::string(messages::kTargetChanged)));
    }
}

TEST_F(DesktopIntegrationServiceTest, PasswordFieldsAndTheirContentsAreNeverRead) {
    struct Case {
        int secureAncestor; // 0: the field itself; -1: none
        bool captured;
    };
    for (const Case c : {Case{0, false}, Case{3, false}, Case{7, false}, Case{8, true}, Case{-1, true}}) {
        FakeAccessibilityTree::Node node;
        node.texts = {{AccessibleText::role, platform::accessible_role::textField}};
        std::optional<AccessibleElement> parent;
        for (int level = 12; level >= 1; --level) {
            FakeAccessibilityTree::Node ancestor;
            ancestor.parent = parent;
            if (level == c.secureAncestor)
                ancestor.texts[AccessibleText::subrole] = platform::accessible_role::secureTextField;
            parent = tree.add(ancestor);
        }
        FakeAccessibilityTree::Node secret{
            .texts = {{AccessibleText::role, platform::accessible_role::textField},
                      {AccessibleText::value, "hunter2"}},
            .parent = parent,
            .valueSettable = true};
        if (c.secureAncestor == 0)
            secret.texts[AccessibleText::subrole] = platform::accessible_role::secureTextField;
        tree.focus[kEditor] = tree.add(secret);
        tree.textReads.clear();
        desktop.captureTarget(contextSettings(), false);
        EXPECT_EQ(desktop.hasFocusedTarget(), c.captured) << c.secureAncestor;
        if (!c.captured) {
            for (const auto& [element, which] : tree.textReads)
                EXPECT_TRUE(which != AccessibleText::value && which != AccessibleText::selectedText);
            EXPECT_EQ(desktop.consumeContext(), std::nullopt);
            EXPECT_EQ(paste("x"), std::string(messages::kUnsupportedField));
        }
    }
}

TEST_F(DesktopIntegrationServiceTest, OnlyEnabledEditableTextControlsAreTargets) {
    struct Case {
        std::string role;
        std::optional<bool> enabled;
        bool settable;
        std::optional<bool> editable;
        bool captured;
    };
    const Case cases[] = {
        {platform::accessible_role::textField, true, true, std::nullopt, true},
        {platform::accessible_role::textField, std::nullopt, true, std::nullopt, true},
        {platform::accessible_role::textField, false, true, true, false},
        {platform::accessible_role::textArea, std::nullopt, false, true, true},
        {platform::accessible_role::comboBox, std::nullopt, false, false, false},
        {"push button", std::nullopt, true, true, false},
    };
    for (const Case& c : cases) {
        auto& node = tree.node(field);
        node.texts[AccessibleText::role] = c.role;
        node.flags.erase(AccessibleFlag::enabled);
        node.flags.erase(AccessibleFlag::editable);
        if (c.enabled)
            node.flags[AccessibleFlag::enabled] = *c.enabled;
        if (c.editable)
            node.flags[AccessibleFlag::editable] = *c.editable;
        node.valueSettable = c.settable;
        desktop.captureTarget(AppSettings{}, false);
        EXPECT_EQ(desktop.hasFocusedTarget(), c.captured) << c.role;
        EXPECT_EQ(desktop.targetAppName(), "Editor");
    }
}

TEST_F(DesktopIntegrationServiceTest, SiteHostIsReadOnlyWhenSomethingUsesIt) {
    const auto addressReads = [&] {
        return std::ranges::count_if(tree.textReads,
                                     [](const auto& read) { return read.second == AccessibleText::address; });
    };
    desktop.captureTarget(AppSettings{}, false);
    EXPECT_EQ(addressReads(), 0);
    EXPECT_EQ(desktop.targetSiteHost(), std::nullopt);

    DictationMode shop;
    shop.name = "Shop";
    shop.siteDomains = " example.com ";
    ASSERT_TRUE(desktop.configure(AppSettings{}, {shop}));
    desktop.captureTarget(AppSettings{}, false);
    EXPECT_EQ(desktop.targetSiteHost(), "mail.example.com");

    struct Case {
        std::string address;
        std::optional<std::string> host;
    };
    for (const Case& c : {Case{"ftp://files.example.com/", std::nullopt},
                          Case{"http://Shop.Example.com.", "shop.example.com"},
                          Case{"file:///home/user/notes.txt", std::nullopt}}) {
        tree.node(field).texts[AccessibleText::address] = c.address;
        desktop.captureTarget(AppSettings{}, false);
        EXPECT_EQ(desktop.targetSiteHost(), c.host) << c.address;
    }
}

TEST_F(DesktopIntegrationServiceTest, OwnWindowsAreNeverATarget) {
    AppSettings settings = contextSettings();
    desktop.captureTarget(settings, false);
    ASSERT_TRUE(desktop.hasFocusedTarget());
    windows.front = ScriptedWindows::ourselves();
    desktop.captureTarget(settings, true);
    EXPECT_EQ(desktop.targetAppName(), "Editor");
    EXPECT_TRUE(desktop.consumeContext());

    desktop.captureTarget(settings, false);
    EXPECT_EQ(desktop.targetAppName(), std::nullopt);
    EXPECT_FALSE(desktop.hasFocusedTarget());
    EXPECT_EQ(paste("x"), std::string(messages::kNoTarget));
}

// What the status after a dictation says when nothing could take the text: why no field came with the target.
TEST_F(DesktopIntegrationServiceTest, WhyNoFieldCameWithTheTargetIsKept) {
    using Missing = DesktopIntegration::MissingField;
    const AccessibleElement terminal =
        tree.add({.texts = {{AccessibleText::role, "terminal"}}, .flags = {{AccessibleFlag::enabled, true}}});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Missing missing;
    } cases[] = {
        {"a terminal has the focus", [&] { tree.focus[kEditor] = terminal; }, Missing::noTextField},
        {"nothing inside the program has the focus", [&] { tree.focus.erase(kEditor); },
         Missing::noTextField},
        {"assistive technologies are off", [&] { tree.trusted = false; }, Missing::accessibilityOff},
        {"our own window has the focus", [&] { windows.front = ScriptedWindows::ourselves(); },
         Missing::noApplication},
    };
    for (const Case& c : cases) {
        buildTree();
        tree.trusted = true;
        windows.front = ScriptedWindows::editor();
        desktop.captureTarget(AppSettings{}, false);
        ASSERT_TRUE(desktop.hasFocusedTarget()) << c.name;
        c.arrange();
        desktop.captureTarget(AppSettings{}, false);
        EXPECT_FALSE(desktop.hasFocusedTarget()) << c.name;
        EXPECT_EQ(desktop.missingField(), c.missing) << c.name;
        EXPECT_EQ(desktop.targetAppName(),
                  c.missing == Missing::noApplication ? std::nullopt : std::optional<std::string>("Editor"))
            << c.name;
    }
}

TEST_F(DesktopIntegrationServiceTest, ContextExpiresAfterTwoMinutes) {
    desktop.captureTarget(contextSettings(), false);
    queue.advance(119s);
    desktop.captureTarget(contextSettings(), true); // refreshing the target keeps the context
    EXPECT_TRUE(desktop.consumeContext());

    desktop.captureTarget(contextSettings(), false);
    queue.advance(121s);
    EXPECT_EQ(desktop.consumeContext(), std::nullopt);
    EXPECT_EQ(paste("x", true), std::string(messages::kTargetChanged)); // the selection went with it
}

TEST_F(DesktopIntegrationServiceTest, PasteTypesTheTextAndPutsTheClipboardBack) {
    const PasteboardContents previous{
        {{"text/html", "<i>mine</i>"}, {"image/png", std::string("\x89PNG\0\1", 6)}}};
    pasteboard.otherProgramWrites(previous);
    desktop.captureTarget(AppSettings{}, false);
    windows.front = ScriptedWindows::otherApplication();

    PasteboardContents duringPaste;
    windows.onKeystroke = [&] { duringPaste = pasteboard.contents(); };
    EXPECT_EQ(paste("Hello there"), std::nullopt);
    EXPECT_EQ(windows.activations, std::vector<platform::WindowId>{7});
    EXPECT_EQ(windows.keystrokes, std::vector<std::string>{"ctrl+v"});
    EXPECT_EQ(duringPaste, (PasteboardContents{{{"text/plain", "Hello there"}}}));
    EXPECT_EQ(pasteboard.contents(), previous);
}

TEST_F(DesktopIntegrationServiceTest, ClipboardRestoreRespectsLaterCopiesAndSettings) {
    struct Case {
        const char* name;
        PasteboardContents before;
        bool restore;
        bool userCopies;
        bool terminal;
        PasteboardContents after;
    };
    const PasteboardContents mine{{{"UTF8_STRING", "mine"}}};
    const PasteboardContents pasted{{{"text/plain", "dictated"}}};
    const PasteboardContents theirs{{{"UTF8_STRING", "copied during the wait"}}};
    const Case cases[] = {
        {"restores", mine, true, false, false, mine},
        {"empty stays empty", {}, true, false, false, {}},
        {"user copy survives", mine, true, true, false, theirs},
        {"no restore", mine, false, false, false, pasted},
        {"terminal", mine, true, false, true, mine},
    };
    for (const Case& c : cases) {
        pasteboard.otherProgramWrites(c.before);
        desktop.restoreClipboard = c.restore;
        tree.node(field).flags[AccessibleFlag::terminal] = c.terminal;
        desktop.captureTarget(AppSettings{}, false);
        windows.keystrokes.clear();
        windows.onKeystroke = [&] {
            if (c.userCopies)
                queue.postAfter(500ms, [&] { pasteboard.otherProgramWrites(theirs); });
        };
        EXPECT_EQ(paste("dictated"), std::nullopt) << c.name;
        EXPECT_EQ(pasteboard.contents(), c.after) << c.name;
        EXPECT_EQ(windows.keystrokes, std::vector<std::string>{c.terminal ? "ctrl+shift+v" : "ctrl+v"});
    }
}

TEST_F(DesktopIntegrationServiceTest, PasteFailuresLeaveTheClipboardAlone) {
    const PasteboardContents mine{{{"UTF8_STRING", "mine"}}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string_view message;
    };
    const Case cases[] = {
        {"not trusted", [&] { tree.trusted = false; }, messages::kAccessibilityRequired},
        {"program quit", [&] { windows.running = false; }, messages::kTargetUnavailable},
        {"cannot activate", [&] { windows.activationWorks = false; }, messages::kTargetUnavailable},
        {"user switched away", [&] { windows.switchesAwayOnActivation = true; },
         messages::kTargetUnavailable},
        {"focus moved",
         [&] {
             tree.focus[kEditor] =
                 tree.add({.texts = {{AccessibleText::role, platform::accessible_role::textField}},
                           .valueSettable = true});
         },
         messages::kTargetChanged},
        {"focus on a button",
         [&] {
             tree.focus[kEditor] = tree.add({.texts = {{AccessibleText::role, "push button"}}});
         },
         messages::kUnsupportedField},
        {"field edited and re-created",
         [&] {
             tree.node(field).texts[AccessibleText::value] = "Dear team, hello!";
             field = tree.recreate(field);
         },
         messages::kTargetChanged},
        {"no v key", [&] { windows.keyboardHasV = false; }, messages::kEventCreationFailed},
        {"clipboard refused", [&] { pasteboard.refuseWrites = true; }, messages::kEventCreationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = FakeAccessibilityTree{};
        windows = ScriptedWindows{};
        buildTree();
        pasteboard.otherProgramWrites(mine);
        desktop.captureTarget(AppSettings{}, false);
        c.arrange();
        EXPECT_EQ(paste("dictated"), std::string(c.message));
        EXPECT_EQ(pasteboard.contents(), mine);
        EXPECT_TRUE(windows.keystrokes.empty() || c.message == messages::kEventCreationFailed);
    }
    EXPECT_TRUE(windows.keystrokes.empty()); // the refused clipboard typed nothing
}

TEST_F(DesktopIntegrationServiceTest, RecreatedFieldIsAcceptedOnlyWhenNothingChanged) {
    desktop.captureTarget(contextSettings(), false);
    field = tree.recreate(field);
    EXPECT_EQ(paste("one"), std::nullopt);
    field = tree.recreate(field);
    EXPECT_EQ(paste("two", true),
              std::string(messages::kTargetChanged)); // replacing a selection needs the same object

    desktop.captureTarget(contextSettings(), false);
    tree.node(field).texts[AccessibleText::selectedText] = "world";
    EXPECT_EQ(paste("three", true), std::string(messages::kTargetChanged));
    tree.node(field).texts[AccessibleText::selectedText] = "hello";
    tree.node(field).selection = TextRange{0, 5};
    EXPECT_EQ(paste("four", true), std::string(messages::kTargetChanged));
    tree.node(field).selection = TextRange{11, 5};
    EXPECT_EQ(paste("five", true), std::nullopt);
}

// A session without an X display: the settings are accepted, nothing is registered or captured, the warning
// and a paste say that an X11 session is needed, and copying works.
TEST(DesktopIntegrationServiceWithoutX11, SaysThatShortcutsAndPastingNeedX11AndStillCopies) {
    platform::ManualMainQueue queue;
    platform::UnavailableGlobalInput input;
    platform::UnavailableWindowSystem windows;
    FakeAccessibilityTree tree;
    tree.focus[kEditor] = tree.add({.texts = {{AccessibleText::role, platform::accessible_role::textField},
                                              {AccessibleText::value, "Dear team"}},
                                    .flags = {{AccessibleFlag::enabled, true}},
                                    .valueSettable = true});
    platform::FakePasteboard pasteboard;
    pasteboard.otherProgramWrites({{{"UTF8_STRING", "mine"}}});
    DesktopIntegrationService desktop{{queue, input, windows, tree, pasteboard, kOwnProcess, {}, false}};
    EXPECT_EQ(desktop.hotKeyError(), std::nullopt); // nothing is asked before configure()

    AppSettings settings;
    settings.mouseRecordingButton = 2;
    settings.captureFocusedText = true;
    settings.captureRecentClipboard = true;
    EXPECT_TRUE(
        desktop.configure(settings, {modeWithShortcut("Email", HotKeySpec{0, HotKeySpec::kCommand})}));
    EXPECT_EQ(desktop.hotKeyError(), std::string(messages::kX11SessionRequired));
    EXPECT_EQ(desktop.monitoredMouseButton(), std::nullopt);

    AppSettings clash;
    clash.holdShortcut = clash.toggleShortcut;
    EXPECT_FALSE(desktop.configure(clash, {}));
    EXPECT_EQ(desktop.hotKeyError(), "Hold to record and Toggle recording use the same shortcut (" +
                                         clash.toggleShortcut.displayName() + ").");

    desktop.captureTarget(settings, false);
    EXPECT_FALSE(desktop.hasFocusedTarget());
    EXPECT_EQ(desktop.consumeContext(), std::nullopt);

    auto pasting = platform::spawn(queue, [&desktop] { return desktop.paste("dictated", false); });
    queue.runUntil([&] { return pasting.isDone(); });
    try {
        pasting.result();
        ADD_FAILURE() << "the paste reported success";
    } catch (const DesktopIntegration::IntegrationError& error) {
        EXPECT_EQ(error.what(), std::string(messages::kPasteNeedsX11Session));
    }
    EXPECT_EQ(pasteboard.contents(), (PasteboardContents{{{"UTF8_STRING", "mine"}}}));

    desktop.copy("From the history");
    EXPECT_EQ(pasteboard.string(), "From the history");
}

// Against a real X server: shortcuts, Escape and the mouse button reach the callbacks once each.
TEST(DesktopIntegrationServiceOnX11, CallbacksFollowKeysAndButtons) {
    testing_support::RealTimeQueue queue;
    platform::X11GlobalInput input(queue);
    ScriptedWindows windows;
    FakeAccessibilityTree tree;
    platform::FakePasteboard pasteboard;
    DesktopIntegrationService desktop({queue, input, windows, tree, pasteboard, kOwnProcess});
    std::vector<std::string> calls;
    desktop.onToggle = [&] { calls.push_back("toggle"); };
    desktop.onHoldStart = [&] { calls.push_back("holdStart"); };
    desktop.onHoldEnd = [&] { calls.push_back("holdEnd"); };
    desktop.onMouseHoldStart = [&] { calls.push_back("mouseHoldStart"); };
    desktop.onMouseHoldEnd = [&] { calls.push_back("mouseHoldEnd"); };
    desktop.onCancel = [&] { calls.push_back("cancel"); };
    AppSettings settings;
    settings.mouseRecordingButton = 3;
    settings.mouseRecordingBehavior = MouseRecordingBehavior::hold;
    ASSERT_TRUE(desktop.configure(settings, {}));
    testing_support::FakeUser user;
    const auto collect = [&](std::size_t count) {
        queue.runUntil([&] { return calls.size() >= count; });
        queue.runFor(300ms);
        return std::exchange(calls, {});
    };

    user.press({XK_Control_L, XK_Alt_L}, XK_space);
    EXPECT_EQ(collect(1), std::vector<std::string>{"toggle"});
    {
        // Held long enough for the key to repeat.
        const testing_support::KeyRepeat repeat(user.display());
        user.press({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_space, 900ms);
    }
    EXPECT_EQ(collect(2), (std::vector<std::string>{"holdStart", "holdEnd"}));
    user.press({XK_Shift_L}, XK_Escape);
    EXPECT_EQ(collect(1), std::vector<std::string>{"cancel"});
    user.button(9, true);
    user.button(9, false);
    user.button(8, true);
    user.button(8, true);
    user.button(8, false);
    EXPECT_EQ(collect(2), (std::vector<std::string>{"mouseHoldStart", "mouseHoldEnd"}));

    desktop.stop();
    user.press({XK_Control_L, XK_Alt_L}, XK_space);
    user.press({}, XK_Escape);
    EXPECT_EQ(collect(0), std::vector<std::string>{});
}

} // namespace
} // namespace vellorquin
