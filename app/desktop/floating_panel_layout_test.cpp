#include "app/desktop/floating_panel_layout.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vellorquin::floating_panels {
namespace {

using platform::Monitor;
using platform::Rect;
using Phase = ModelReadinessNotifications::Phase;

// Two monitors side by side; the left one is primary with a panel at its top.
const std::vector<Monitor> kMonitors{{"left", {0, 0, 1280, 1024}, {0, 30, 1280, 994}, true},
                                     {"right", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}, false}};

TEST(FloatingPanelLayout, PanelsGoToTheMonitorUnderThePointer) {
    struct Case {
        std::optional<Point> pointer;
        std::string monitor;
    };
    for (const Case& c : {Case{Point{10, 10}, "left"}, Case{Point{1500, 700}, "right"},
                          Case{Point{5000, 10}, "left"}, Case{std::nullopt, "left"}}) {
        EXPECT_EQ(monitorUnderPointer(kMonitors, c.pointer)->name, c.monitor);
    }
    EXPECT_EQ(monitorUnderPointer({}, Point{1, 1}), std::nullopt);
}

TEST(FloatingPanelLayout, FramesOfEachPanel) {
    const Monitor& left = kMonitors[0];
    const Monitor& right = kMonitors[1];
    struct Case {
        const char* panel;
        Rect frame;
        Rect expected;
    };
    const Case cases[] = {
        {"classic overlay, left",
         recordingOverlayFrame(RecordingOverlayStyle::classic, left),
         {480, 912, 320, 74}},
        {"mini overlay, right",
         recordingOverlayFrame(RecordingOverlayStyle::mini, right),
         {2150, 952, 180, 50}},
        {"none takes classic", recordingOverlayFrame(RecordingOverlayStyle::none, left), {480, 912, 320, 74}},
        {"switcher, 3 modes", modeSwitcherFrame(3, left), {450, 396, 380, 262}},
        {"switcher, 10 modes", modeSwitcherFrame(10, right), {2050, 280, 380, 480}},
        {"switcher, 1 mode", modeSwitcherFrame(1, left), {450, 440, 380, 174}},
        {"readiness, left", readinessNoticeFrame(left), {884, 50, 376, 105}},
        {"readiness, right", readinessNoticeFrame(right), {2804, 20, 376, 105}},
        {"copy panel, left", transcriptCopyFrame(left), {454, 886, 372, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.panel;
    }
}

TEST(FloatingPanelLayout, OverlayMeasuresPerStyle) {
    EXPECT_EQ(overlayLayout(RecordingOverlayStyle::classic),
              (OverlayLayout{320, 74, 16, 14, 7, 13, 2, true}));
    EXPECT_EQ(overlayLayout(RecordingOverlayStyle::mini), (OverlayLayout{180, 50, 10, 8, 4, 11, 1, false}));
    EXPECT_EQ(overlayLayout(RecordingOverlayStyle::none), overlayLayout(RecordingOverlayStyle::classic));
    struct Case {
        float level;
        float shown;
    };
    for (const Case c : {Case{0.4f, 0.4f}, Case{1.7f, 1}, Case{-0.2f, 0}, Case{std::nanf(""), 0},
                         Case{INFINITY, 0}, Case{-INFINITY, 0}}) {
        EXPECT_EQ(clampedLevel(c.level), c.shown) << c.level;
    }
}

TEST(ModeSwitcherSelection, MovesWithWrapAround) {
    struct Case {
        ModeSwitcherSelection start;
        std::int64_t step;
        std::int64_t index;
    };
    const Case cases[] = {
        {{2, 3}, 1, 0},  {{0, 3}, -1, 2}, {{1, 3}, 1, 2},   {{0, 1}, 1, 0},  {{0, 1}, -1, 0},
        {{1, 3}, -7, 0}, {{0, 0}, 1, 0},  {{0, -2}, -1, 0}, {{4, 5}, 11, 0},
    };
    for (const Case& c : cases) {
        ModeSwitcherSelection selection = c.start;
        selection.move(c.step);
        EXPECT_EQ(selection.index, c.index) << c.start.index << " " << c.step;
        EXPECT_EQ(selection.count, c.start.count);
    }
}

TEST(ModeSwitcherSelection, KeysAndWhatTheyDo) {
    using Kind = SwitcherAction::Kind;
    struct Case {
        SwitcherKey key;
        bool shift;
        bool command;
        SwitcherAction action;
    };
    const Case cases[] = {
        {SwitcherKey::returnKey, false, false, {Kind::choose, 0}},
        {SwitcherKey::returnKey, false, true, {Kind::record, 0}},
        {SwitcherKey::keypadEnter, true, true, {Kind::record, 0}},
        {SwitcherKey::keypadEnter, false, false, {Kind::choose, 0}},
        {SwitcherKey::tab, false, false, {Kind::move, 1}},
        {SwitcherKey::tab, true, false, {Kind::move, -1}},
        {SwitcherKey::down, true, false, {Kind::move, 1}},
        {SwitcherKey::up, false, false, {Kind::move, -1}},
        {SwitcherKey::escape, false, false, {Kind::close, 0}},
        {SwitcherKey::other, false, true, {Kind::none, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(switcherAction(c.key, c.shift, c.command), c.action) << static_cast<int>(c.key);
}

TEST(ModelReadinessNotifications, PhasesOfTheRecognisersStateText) {
    struct Case {
        std::string message;
        bool ready;
        Phase phase;
    };
    const Case cases[] = {
        {"Local live model not loaded", false, Phase::idle},
        {"Warming local Whisper…", false, Phase::warming},
        {"Warming local Whisper…", true, Phase::warming},
        {"Local Whisper ready · model resident in memory", true, Phase::ready},
        {"Anything at all", true, Phase::ready},
        {"Local live model unavailable: the worker exited", false, Phase::failed},
        {"Local live requires the bundled helper and a downloaded GGML model", false, Phase::failed},
        {"Local live model Unavailable", false, Phase::idle},
        {"Local live model released", false, Phase::idle},
        {"warming up", false, Phase::idle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelReadinessNotifications::phase(c.message, c.ready), c.phase) << c.message;
}

TEST(ModelReadinessNotifications, ReportsOnlyChangesOfPhase) {
    struct Step {
        std::string message;
        bool ready;
        std::optional<Phase> reported;
    };
    const Step steps[] = {
        {"Local live model not loaded", false, std::nullopt},
        {"Warming local Whisper…", false, Phase::warming},
        {"Warming local Whisper…", true, std::nullopt},
        {"Local Whisper ready · model resident in memory", true, Phase::ready},
        {"Local Whisper ready · model resident in memory", true, std::nullopt},
        {"Local live model unavailable: one", false, Phase::failed},
        {"Local live model unavailable: two", false, std::nullopt},
        {"Local live model released", false, Phase::idle},
        {"Local Whisper ready · model resident in memory", true, Phase::ready},
    };
    ModelReadinessNotifications notifications;
    for (const Step& step : steps)
        EXPECT_EQ(notifications.transition(step.message, step.ready), step.reported) << step.message;

    EXPECT_EQ(readinessTexts(Phase::warming).hideAfterSeconds, std::nullopt);
    EXPECT_EQ(readinessTexts(Phase::ready).hideAfterSeconds, 3);
    EXPECT_EQ(readinessTexts(Phase::failed).hideAfterSeconds, 8);
    EXPECT_EQ(readinessTexts(Phase::failed).title, "Local model could not load");
}

TEST(TranscriptCopyPanel, PreviewIsTheFirst120Characters) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one character
    std::string long_text;
    for (int i = 0; i < 500; ++i)
        long_text += static_cast<char>('a' + i % 26);
    EXPECT_EQ(transcriptPreview(long_text), long_text.substr(0, 120));
    EXPECT_EQ(transcriptPreview(family + long_text), family + long_text.substr(0, 119));
    EXPECT_EQ(transcriptPreview("short"), "short");
}

} // namespace
} // namespace vellorquin::floating_panels
