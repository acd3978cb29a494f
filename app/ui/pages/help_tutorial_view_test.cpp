#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/privacy_setup_view.h"
#include "app/ui/pages/setup_permissions_view.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/shell_test_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class HelpPage : public ShellTest {
protected:
    HelpTutorialView& help() {
        store().setPage(SidebarPage::help);
        settle();
        return *dynamic_cast<HelpTutorialView*>(application->window().pageWidget());
    }
};

TEST_F(HelpPage, TheQuickStartFollowsTheShortcutSettings) {
    start();
    HelpTutorialView& page = help();
    EXPECT_EQ(page.x11Note(), nullptr); // an X11 session
    HotKeySpec hold = store().library().settings.holdShortcut;
    hold.keyCode = 3; // F
    store().updateLibrary([&](LibraryState& library) { library.settings.holdShortcut = hold; });
    settle();
    EXPECT_EQ(page.shortcutLine()->text().toStdString(),
              "2. Use " + store().library().settings.toggleShortcut.displayName() +
                  " to start and stop. Hold mode uses " + hold.displayName() + ".");
}

TEST_F(HelpPage, WithoutX11TheQuickStartSaysWhatNeedsAnX11Session) {
    x11Session = false;
    start();
    const QLabel* note = help().x11Note();
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(
        note->text().toStdString(),
        "Global shortcuts and pasting into other apps need an X11 session. In this session, record from "
        "the Lumaret window and copy transcripts from History.");
}

TEST_F(HelpPage, ThePermissionCardShowsTheProbeAndOpensTheMatchingSettings) {
    permissions->status = {.microphone = true, .accessibility = false, .speech = true, .screen = false};
    start();
    application->showWindow();
    SetupPermissionsView& card = *help().permissions();
    ASSERT_TRUE(settleUntil([&] { return card.status() == permissions->status; }));
    // Only what Linux can withhold has a row: on-device speech and other programs' sound are no grant here.
    ASSERT_EQ(card.rows().size(), 2u);
    // Nothing is granted to one program here: each row says whether the desktop service is there.
    EXPECT_EQ(card.rows()[0].state->text().toStdString(), "Ready");
    EXPECT_EQ(card.rows()[1].state->text().toStdString(), "Not set up");

    // A change on the desktop shows on the next tick, without any action.
    permissions->status.accessibility = true;
    ASSERT_TRUE(settleUntil([&] { return card.rows()[1].state->text() == QStringLiteral("Ready"); }));

    for (const auto& row : card.rows())
        row.open->click();
    EXPECT_EQ(setupDestination->opened,
              (QStringList{QStringLiteral("Microphone"), QStringLiteral("Accessibility")}));
}

TEST_F(HelpPage, AnOpenSettingsButtonIsOfferedOnlyWhereASettingsProgramCanOpenIt) {
    struct Case {
        QStringList unopenable;
        bool microphoneButton;
        bool accessibilityButton;
    };
    const Case cases[] = {
        {{}, true, true},
        {{QStringLiteral("Accessibility")}, true, false},
        {{QStringLiteral("Microphone"), QStringLiteral("Accessibility")}, false, false},
    };
    start();
    application->showWindow();
    SetupPermissionsView& card = *help().permissions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unopenable.join(QLatin1Char(',')).toStdString());
        setupDestination->unopenable = c.unopenable;
        card.refresh();
        ASSERT_TRUE(settleUntil([&] {
            return card.rows()[0].open->isVisible() == c.microphoneButton &&
                   card.rows()[1].open->isVisible() == c.accessibilityButton;
        }));
        // The note that the buttons open the settings is there only when a button is.
        EXPECT_EQ(card.settingsNote()->isVisible(), c.microphoneButton || c.accessibilityButton);
    }
}

TEST(SetupDestinationPrograms, MapPanesToTheDesktopsSettings) {
    EXPECT_EQ(settingsProgramsFor(QStringLiteral("Microphone")).front().program,
              QStringLiteral("pavucontrol"));
    EXPECT_EQ(settingsProgramsFor(QStringLiteral("ScreenCapture")).front().program,
              QStringLiteral("pavucontrol"));
    EXPECT_EQ(settingsProgramsFor(QStringLiteral("Accessibility")).front().arguments,
              QStringList{QStringLiteral("universal-access")});
    EXPECT_TRUE(settingsProgramsFor(QStringLiteral("SpeechRecognition")).empty());
    EXPECT_TRUE(settingsProgramsFor(QStringLiteral("Camera")).empty());
}

TEST_F(HelpPage, ThePrivacyCardEncryptsOnlyAfterConfirmationAndSavesTheAudioChoice) {
    start();
    PrivacySetupView& card = *help().privacy();
    EXPECT_EQ(card.dataFlow()->text().toStdString(), store().dataFlowDescription());
    EXPECT_EQ(card.encryptionStatus()->text(),
              QStringLiteral("Saved transcript library not encrypted by the app"));
    EXPECT_EQ(card.encryptionButton()->text(), QStringLiteral("Enable transcript encryption…"));
    EXPECT_TRUE(card.warning()->isHidden());

    card.encryptionButton()->click();
    ASSERT_NE(card.confirmation(), nullptr);
    for (QAbstractButton* button : card.confirmation()->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    settle();
    EXPECT_FALSE(store().transcriptEncryptionEnabled());

    card.encryptionButton()->click();
    ASSERT_NE(card.confirmation(), nullptr);
    for (QAbstractButton* button : card.confirmation()->buttons())
        if (button->text() == QStringLiteral("Encrypt library"))
            button->click();
    ASSERT_TRUE(settleSaves());
    EXPECT_TRUE(store().transcriptEncryptionEnabled());
    EXPECT_EQ(card.encryptionStatus()->text(), QStringLiteral("Saved transcript library encrypted"));
    EXPECT_TRUE(card.encryptionButton()->isHidden() || store().hasPlaintextLibraryCopy());

    ASSERT_FALSE(card.retainAudio()->isChecked());
    card.retainAudio()->click();
    EXPECT_TRUE(store().library().settings.retainAudio);
    ASSERT_TRUE(settleSaves());
    EXPECT_TRUE(store().lastSavedLibrary().settings.retainAudio);
}

// While "Encrypt library" runs (here its key's lookup waits), the card's button is disabled and "Encrypt
// library" in a confirmation still open does nothing more; once it has ended, the card shows the library
// encrypted.
TEST_F(HelpPage, ThePrivacyCardsButtonIsDisabledWhileTheLibraryIsEncrypted) {
    start();
    ASSERT_TRUE(store().saveLibrary());
    ASSERT_TRUE(settleSaves());
    PrivacySetupView& card = *help().privacy();
    const auto encryptIn = [](QMessageBox* confirmation) {
        for (QAbstractButton* button : confirmation->buttons())
            if (button->text() == QStringLiteral("Encrypt library"))
                return button;
        return static_cast<QAbstractButton*>(nullptr);
    };
    card.encryptionButton()->click();
    QPointer<QMessageBox> first = card.confirmation();
    card.encryptionButton()->click(); // a second confirmation, opened before either is answered
    QPointer<QMessageBox> second = card.confirmation();
    ASSERT_TRUE(first && second && first != second);

    doubles->secrets->holdLookups();
    encryptIn(first)->click();
    EXPECT_TRUE(settleUntil([&] { return !card.encryptionButton()->isEnabled(); }))
        << "disabled while it runs";
    ASSERT_TRUE(settleUntil([&] { return doubles->secrets->heldLookups() > 0; }));
    encryptIn(second)->click();
    settle();
    card.encryptionButton()->click();
    settle();
    EXPECT_EQ(card.confirmation(), nullptr) << "a disabled button opens nothing";
    doubles->secrets->releaseLookups();
    ASSERT_TRUE(settleSaves());
    settle();
    EXPECT_TRUE(store().transcriptEncryptionEnabled());
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_EQ(store().status(), "Saved transcript library encrypted on this computer");
    EXPECT_EQ(card.encryptionStatus()->text(), QStringLiteral("Saved transcript library encrypted"));
    EXPECT_TRUE(card.encryptionButton()->isHidden());
}

} // namespace
} // namespace vellorquin::ui
