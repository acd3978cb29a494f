#include "app/ui/settings/sound_settings_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class SoundSettingsViewTest : public PageTest {
protected:
    SoundSettingsView& page() { return show<SoundSettingsView>(SidebarPage::sound); }
};

TEST_F(SoundSettingsViewTest, TogglesChangeTheSettingsAtOnceAndSaveWritesTheWholeLibrary) {
    SoundSettingsView& view = page();
    EXPECT_FALSE(view.soundFeedbackToggle()->isChecked());
    EXPECT_FALSE(view.duckOutputToggle()->isChecked());
    EXPECT_EQ(view.soundFeedbackToggle()->text(),
              QStringLiteral("Play recording start, stop and cancel sounds"));
    EXPECT_EQ(view.duckOutputToggle()->text(), QStringLiteral("Lower speaker output while recording"));

    view.soundFeedbackToggle()->click();
    view.duckOutputToggle()->click();
    store().updateLibrary([](LibraryState& l) { l.settings.language = "de"; }); // an edit made elsewhere
    settle();
    EXPECT_TRUE(store().library().settings.soundFeedback) << "the next recording uses it unsaved";
    EXPECT_TRUE(store().library().settings.duckOutput);
    EXPECT_FALSE(savedLibrary() && savedLibrary()->settings.soundFeedback) << "nothing written yet";

    view.saveButton()->click();
    settle();
    const LibraryState saved = *savedLibrary();
    EXPECT_TRUE(saved.settings.soundFeedback);
    EXPECT_TRUE(saved.settings.duckOutput);
    EXPECT_EQ(saved.settings.language, "de") << "the whole library is saved";
    EXPECT_EQ(store().error(), std::nullopt);
}

TEST_F(SoundSettingsViewTest, AFailedSaveReportsAndKeepsTheToggles) {
    SoundSettingsView& view = page();
    saveNow();
    breakSaving();
    view.duckOutputToggle()->click();
    view.saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_TRUE(view.duckOutputToggle()->isChecked());
    EXPECT_TRUE(store().library().settings.duckOutput);
    restoreSaving();
    EXPECT_FALSE(savedLibrary()->settings.duckOutput);
}

TEST_F(SoundSettingsViewTest, TheWarningRowShowsOnlyWhileTheStoreHoldsAWarning) {
    SoundSettingsView& view = page();
    EXPECT_TRUE(view.warningRow()->isHidden());
    store().setSoundWarning(
        "This output device does not expose a controllable volume. Recording can continue.");
    settle();
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_EQ(
        view.warningText()->text(),
        QStringLiteral("This output device does not expose a controllable volume. Recording can continue."));
    store().setSoundWarning(std::nullopt);
    settle();
    EXPECT_TRUE(view.warningRow()->isHidden());
}

TEST_F(SoundSettingsViewTest, WhileBusyTheWholeCardIsDisabledAndTheWarningStays) {
    SoundSettingsView& view = page();
    store().setSoundWarning("The current output volume is unavailable for ducking.");
    store().setIsRecording(true);
    settle();
    EXPECT_FALSE(view.card()->isEnabled());
    EXPECT_FALSE(view.soundFeedbackToggle()->isEnabled());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    EXPECT_FALSE(view.warningRow()->isHidden());
    store().setIsRecording(false);
    settle();
    EXPECT_TRUE(view.saveButton()->isEnabled());
}

TEST_F(SoundSettingsViewTest, TogglesFollowTheStoreAndKeepFocusThroughChanges) {
    SoundSettingsView& view = page();
    QCheckBox* duck = view.duckOutputToggle();
    for (int i = 0; i < 10; ++i) {
        store().setMeter(static_cast<float>(i) / 10.0f); // a recording's frequent changes
        settle();
    }
    EXPECT_EQ(view.duckOutputToggle(), duck);
    store().updateLibrary([](LibraryState& l) { l.settings.duckOutput = true; });
    settle();
    EXPECT_TRUE(duck->isChecked());
}

TEST_F(SoundSettingsViewTest, TabReachesEveryControlInReadingOrderAndEachIsNamed) {
    SoundSettingsView& view = page();
    const std::vector<QWidget*> expected{view.soundFeedbackToggle(), view.duckOutputToggle(),
                                         view.saveButton()};
    EXPECT_EQ(tabWalk(view), expected);
    for (QWidget* control : expected)
        EXPECT_FALSE(accessibleName(control).isEmpty()) << control->metaObject()->className();
}

} // namespace
} // namespace vellorquin::ui
