#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "platform/qt/qt_text.h"

#include <QLabel>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class WelcomeGuide : public ShellTest {
protected:
    WelcomeGuideView* guide() {
        QDialog* sheet = application->window().welcomeSheet();
        return sheet ? sheet->findChild<WelcomeGuideView*>() : nullptr;
    }
    bool flag() { return platform::UserDefaults().flag("didCompleteWelcomeGuideV1"); }
};

TEST_F(WelcomeGuide, OpensOnAFirstStartAndStepsThroughFourSteps) {
    start(false);
    ASSERT_TRUE(store().showingWelcome());
    ASSERT_NE(guide(), nullptr);
    WelcomeGuideView& view = *guide();
    EXPECT_EQ(view.step(), 0);
    EXPECT_EQ(view.counter()->text(), QStringLiteral("1 of 4"));
    EXPECT_TRUE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Next"));
    const std::string shortcut =
        store().library().settings.toggleShortcut.displayName() + " to toggle recording";
    EXPECT_TRUE(view.contentTexts().contains(platform::qtText(shortcut)));

    view.primaryButton()->click();
    view.primaryButton()->click();
    EXPECT_EQ(view.title()->text(), QStringLiteral("Capture meetings"));
    view.backButton()->click();
    EXPECT_EQ(view.step(), 1);
    ASSERT_NE(view.accessibilityButton(), nullptr);
    view.accessibilityButton()->click();
    EXPECT_EQ(setupDestination->opened, QStringList{QStringLiteral("Accessibility")});
    EXPECT_TRUE(store().showingWelcome()); // the guide stays open
    view.primaryButton()->click();
    view.primaryButton()->click();
    EXPECT_EQ(view.counter()->text(), QStringLiteral("4 of 4"));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Get started"));
    EXPECT_EQ(view.title()->text(), QStringLiteral("Stay in control of your data"));
}

// The guide speaks of this build and desktop: the speed control by its name, what pasting needs here, and a
// settings button only when a settings program can open the accessibility settings.
TEST_F(WelcomeGuide, TheGuideNamesWhatThisDesktopHas) {
    start(false);
    WelcomeGuideView& view = *guide();
    ASSERT_FALSE(view.contentTexts().isEmpty());
    EXPECT_TRUE(view.contentTexts().front().startsWith(QStringLiteral(
        "Choose Live for words as you speak, or Accurate to use your selected speech model after Stop.")));
    view.primaryButton()->click();
    EXPECT_TRUE(view.contentTexts().contains(
        QStringLiteral("Auto-paste needs assistive technologies turned on in your desktop's accessibility "
                       "settings. Recording inside Lumaret is useful for reviewing and copying text here.")));
    EXPECT_NE(view.accessibilityButton(), nullptr);

    setupDestination->unopenable = {QStringLiteral("Accessibility")};
    view.backButton()->click();
    view.primaryButton()->click();
    EXPECT_EQ(view.step(), 1);
    EXPECT_EQ(view.accessibilityButton(), nullptr) << "a button that would open nothing";
}

// Without an X display no global shortcut or paste into another program works: the guide says so where it
// would advertise them.
TEST_F(WelcomeGuide, WithoutX11TheGuideAdvertisesNoShortcutOrPaste) {
    x11Session = false;
    start(false);
    WelcomeGuideView& view = *guide();
    const QString note =
        QStringLiteral("Global shortcuts and pasting into other apps need an X11 session. In "
                       "this session, record from the Lumaret window and copy transcripts "
                       "from History.");
    const std::string shortcut =
        store().library().settings.toggleShortcut.displayName() + " to toggle recording";
    EXPECT_FALSE(view.contentTexts().contains(platform::qtText(shortcut)));
    EXPECT_TRUE(view.contentTexts().contains(note));
    view.primaryButton()->click();
    EXPECT_EQ(view.contentTexts(), QStringList{note});
    EXPECT_EQ(view.accessibilityButton(), nullptr);
}

// However the guide goes away, it is marked completed and does not come back at the next start.
TEST_F(WelcomeGuide, EveryDismissalSetsTheFlag) {
    struct Case {
        const char* name;
        std::function<void(WelcomeGuideView&, QDialog&)> dismiss;
    };
    const Case cases[] = {
        {"Skip for now", [](WelcomeGuideView& guide, QDialog&) { guide.skipButton()->click(); }},
        {"Get started",
         [](WelcomeGuideView& guide, QDialog&) {
             for (int i = 0; i < 4; ++i)
                 guide.primaryButton()->click();
         }},
        {"the sheet closed by the window", [](WelcomeGuideView&, QDialog& sheet) { sheet.close(); }},
        {"the sheet rejected (Escape)", [](WelcomeGuideView&, QDialog& sheet) { sheet.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults().remove("didCompleteWelcomeGuideV1");
        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        start(false);
        ASSERT_NE(guide(), nullptr);
        c.dismiss(*guide(), *application->window().welcomeSheet());
        settle();
        EXPECT_TRUE(flag());
        EXPECT_FALSE(store().showingWelcome());
        EXPECT_EQ(application->window().welcomeSheet(), nullptr);

        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        start(false);
        EXPECT_FALSE(store().showingWelcome());
    }
}

TEST_F(WelcomeGuide, HelpReopensTheGuideAtItsFirstStep) {
    start();
    EXPECT_EQ(application->window().welcomeSheet(), nullptr);
    store().setPage(SidebarPage::help);
    settle();
    auto* help = dynamic_cast<HelpTutorialView*>(application->window().pageWidget());
    ASSERT_NE(help, nullptr);
    help->showGuideButton()->click();
    settle();
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(guide()->step(), 0);
    guide()->skipButton()->click();
    settle();
    EXPECT_TRUE(flag());
    EXPECT_EQ(application->window().welcomeSheet(), nullptr);
}

} // namespace
} // namespace vellorquin::ui
