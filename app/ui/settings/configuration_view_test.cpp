#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/settings/shared_configuration_card.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/shortcut_editor.h"
#include "app/ui/shell/ui_style.h"
#include "platform/paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace vellorquin::ui {
namespace {

class ConfigurationViewTest : public PageTest {
protected:
    ConfigurationView& page() { return show<ConfigurationView>(SidebarPage::configuration); }
    // The page over settings already saved.
    ConfigurationView& pageWith(const std::function<void(AppSettings&)>& settings) {
        start();
        store().updateLibrary([&](LibraryState& l) { settings(l.settings); });
        saveNow();
        return page();
    }
    RecordingOutputCard& recording() { return *page().recordingOutput(); }
    PrivacyStorageCard& privacy() { return *page().privacyStorage(); }
    static QStringList items(const QComboBox& picker) {
        QStringList texts;
        for (int i = 0; i < picker.count(); ++i)
            texts << picker.itemText(i);
        return texts;
    }
    // Chooses an item as the user does.
    void choose(QComboBox* picker, const QString& text) {
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
        settle();
    }
};

TEST_F(ConfigurationViewTest, TheSettingsCommandURLShowsThisPage) {
    start();
    store().executeCommandURL("vellorquin://settings");
    settle();
    EXPECT_EQ(store().page(), SidebarPage::configuration);
    EXPECT_NE(dynamic_cast<ConfigurationView*>(application->window().pageWidget()), nullptr);
}

TEST_F(ConfigurationViewTest, HiddenIndicatorShowsNoneAndChoosingAStyleTurnsTheOverlayOn) {
    pageWith([](AppSettings& s) {
        s.showOverlay = false;
        s.recordingOverlayStyle = RecordingOverlayStyle::mini;
    });
    QComboBox* indicator = recording().indicatorPicker();
    EXPECT_EQ(items(*indicator), (QStringList{"Classic", "Mini", "None"}));
    EXPECT_EQ(indicator->currentText(), QStringLiteral("None"));
    choose(indicator, QStringLiteral("Mini"));
    EXPECT_TRUE(store().library().settings.showOverlay);
    EXPECT_EQ(store().library().settings.recordingOverlayStyle, RecordingOverlayStyle::mini);
    choose(indicator, QStringLiteral("None"));
    EXPECT_FALSE(store().library().settings.showOverlay);
    EXPECT_EQ(store().library().settings.recordingOverlayStyle, RecordingOverlayStyle::none);
}

TEST_F(ConfigurationViewTest, AStoredMicrophoneThatIsNotConnectedStaysSelected) {
    microphones = {{"alsa_input.usb-mic", "USB Microphone", 3}, {"alsa_input.pci", "Built-in Audio", 1}};
    pageWith([](AppSettings& s) { s.inputDeviceUID = "alsa_input.unplugged"; });
    QComboBox* picker = recording().microphonePicker();
    EXPECT_EQ(items(*picker), (QStringList{"System default", "USB Microphone", "Built-in Audio",
                                           "Unavailable selected microphone"}));
    EXPECT_EQ(picker->currentIndex(), 3);
    EXPECT_EQ(store().library().settings.inputDeviceUID, "alsa_input.unplugged") << "never rewritten";

    choose(picker, QStringLiteral("Built-in Audio"));
    EXPECT_EQ(store().library().settings.inputDeviceUID, "alsa_input.pci");
    EXPECT_EQ(items(*picker), (QStringList{"System default", "USB Microphone", "Built-in Audio"}));
    choose(picker, QStringLiteral("System default"));
    EXPECT_EQ(store().library().settings.inputDeviceUID, "");
    EXPECT_EQ(picker->count(), 3) << "an empty choice adds no extra item";
}

TEST_F(ConfigurationViewTest, TheMicrophoneListIsReadWhenThePageOrThePickerOpensNotPerRedraw) {
    start();
    microphoneReads = 0;
    RecordingOutputCard& card = recording();
    EXPECT_EQ(microphoneReads, 1);
    for (int i = 0; i < 10; ++i) {
        store().setMeter(static_cast<float>(i) / 10.0f);
        settle();
    }
    EXPECT_EQ(microphoneReads, 1);
    microphones = {{"alsa_input.new", "New Headset", 7}};
    card.microphonePicker()->showPopup();
    EXPECT_EQ(microphoneReads, 2);
    EXPECT_EQ(items(*card.microphonePicker()), (QStringList{"System default", "New Headset"}));
    card.microphonePicker()->hidePopup();
}

TEST_F(ConfigurationViewTest, ACaptionEngineOfAnotherNameShowsNoSelectionAndTheProviderText) {
    const struct {
        const char* engine;
        int index;
        const char* startsWith;
    } cases[] = {
        {"local", 0, "Local Whisper uses the selected local GGML model"},
        {"apple", 1, "On-device speech incrementally recognizes"},
        {"provider", 2, "Provider previews transcribe recent microphone"},
        {"Local", -1, "Provider previews transcribe recent microphone"},
        {"cloud", -1, "Provider previews transcribe recent microphone"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        store().updateLibrary([&](LibraryState& l) { l.settings.liveCaptionEngine = c.engine; });
        settle();
        EXPECT_EQ(recording().captionEnginePicker()->currentIndex(), c.index);
        EXPECT_TRUE(recording().captionEngineText()->text().startsWith(QString::fromUtf8(c.startsWith)))
            << recording().captionEngineText()->text().toStdString();
    }
    EXPECT_TRUE(recording().captionEngineText()->text().contains(QStringLiteral("rolling recognition")));
}

TEST_F(ConfigurationViewTest, TheModeSwitcherToggleAddsControlOptionKAndRemovesTheShortcut) {
    pageWith([](AppSettings& s) { s.modeSwitcherShortcut = std::nullopt; });
    RecordingOutputCard& card = recording();
    EXPECT_FALSE(card.switcherToggle()->isChecked());
    EXPECT_TRUE(card.switcherEditor()->isHidden());
    card.switcherToggle()->click();
    settle();
    EXPECT_FALSE(card.switcherEditor()->isHidden());
    EXPECT_EQ(store().library().settings.modeSwitcherShortcut,
              (HotKeySpec{40, HotKeySpec::kControl | HotKeySpec::kOption}));
    EXPECT_TRUE(card.switcherEditor()->modifierBox(HotKeySpec::kControl)->isChecked());
    EXPECT_TRUE(card.switcherEditor()->modifierBox(HotKeySpec::kOption)->isChecked());
    EXPECT_FALSE(card.switcherEditor()->modifierBox(HotKeySpec::kShift)->isChecked());

    card.switcherEditor()->modifierBox(HotKeySpec::kShift)->click();
    settle();
    EXPECT_EQ(store().library().settings.modeSwitcherShortcut->modifiers,
              HotKeySpec::kControl | HotKeySpec::kOption | HotKeySpec::kShift);
    card.switcherToggle()->click();
    settle();
    EXPECT_TRUE(card.switcherEditor()->isHidden());
    EXPECT_EQ(store().library().settings.modeSwitcherShortcut, std::nullopt);
}

TEST_F(ConfigurationViewTest, TheMouseGestureIsDisabledWhileTheButtonIsOffAndKeepsItsValue) {
    pageWith([](AppSettings& s) {
        s.mouseRecordingButton = 3;
        s.mouseRecordingBehavior = MouseRecordingBehavior::hold;
    });
    RecordingOutputCard& card = recording();
    EXPECT_EQ(items(*card.mouseButtonPicker()),
              (QStringList{"Off", "Middle button", "Side button 1", "Side button 2"}));
    EXPECT_EQ(card.mouseButtonPicker()->currentText(), QStringLiteral("Side button 1"));
    EXPECT_TRUE(card.mouseGesturePicker()->isEnabled());
    choose(card.mouseButtonPicker(), QStringLiteral("Off"));
    EXPECT_EQ(store().library().settings.mouseRecordingButton, std::nullopt);
    EXPECT_FALSE(card.mouseGesturePicker()->isEnabled());
    EXPECT_EQ(card.mouseGesturePicker()->currentText(), QStringLiteral("Hold to record"));
    EXPECT_EQ(store().library().settings.mouseRecordingBehavior, MouseRecordingBehavior::hold);
    choose(card.mouseButtonPicker(), QStringLiteral("Side button 2"));
    EXPECT_EQ(store().library().settings.mouseRecordingButton, 4);
    choose(card.mouseButtonPicker(), QStringLiteral("Middle button"));
    EXPECT_EQ(store().library().settings.mouseRecordingButton, 2);
}

TEST_F(ConfigurationViewTest, CollidingShortcutsWarnBeforeSavingAndSaveRefuses) {
    ConfigurationView& view = pageWith([](AppSettings&) {});
    RecordingOutputCard& card = *view.recordingOutput();
    EXPECT_TRUE(card.shortcutWarning()->isHidden());
    const HotKeySpec toggle = store().library().settings.toggleShortcut;
    store().updateLibrary([&](LibraryState& l) { l.settings.workflowShortcut = toggle; });
    settle();
    ASSERT_FALSE(card.shortcutWarning()->isHidden());
    const QString warning = card.shortcutWarning()->text();
    EXPECT_TRUE(warning.contains(QStringLiteral("Toggle recording"))) << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("Voice workflow"))) << warning.toStdString();

    view.saveButton()->click();
    settle();
    EXPECT_EQ(store().error(), warning.toStdString());
    EXPECT_NE(savedLibrary()->settings.workflowShortcut, toggle) << "nothing saved";
}

TEST_F(ConfigurationViewTest, SaveSettingsWritesTheWholeLibraryAndAFailedSaveKeepsTheEdits) {
    ConfigurationView& view = pageWith([](AppSettings&) {});
    RecordingOutputCard& card = *view.recordingOutput();
    card.languageField()->setFocus();
    card.languageField()->selectAll();
    card.languageField()->insert(QStringLiteral("de"));
    card.autoPasteToggle()->click();
    view.privacyStorage()->retainAudioToggle()->click();
    settle();
    EXPECT_EQ(savedLibrary()->settings.language, "auto") << "controls write nothing to disk";

    breakSaving();
    view.saveButton()->click();
    settle();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(card.languageField()->text(), QStringLiteral("de"));
    EXPECT_EQ(store().library().settings.language, "de");
    restoreSaving();
    EXPECT_EQ(savedLibrary()->settings.language, "auto");

    view.saveButton()->click();
    settle();
    const LibraryState saved = *savedLibrary();
    EXPECT_EQ(saved.settings.language, "de");
    EXPECT_FALSE(saved.settings.autoPaste);
    EXPECT_TRUE(saved.settings.retainAudio);
    EXPECT_EQ(store().status(), "Settings saved");
    EXPECT_EQ(doubles->desktop->configuredSettings->language, "de") << "applied after the save";
}

TEST_F(ConfigurationViewTest, WhileBusyOnlyTheMicrophoneCaptionEngineAndSaveAreDisabled) {
    ConfigurationView& view = pageWith([](AppSettings&) {});
    RecordingOutputCard& card = *view.recordingOutput();
    store().setIsRecording(true);
    settle();
    EXPECT_FALSE(card.microphonePicker()->isEnabled());
    EXPECT_FALSE(card.captionEnginePicker()->isEnabled());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    for (QWidget* editable : std::initializer_list<QWidget*>{
             card.languageField(), card.autoPasteToggle(), card.indicatorPicker(), card.liveCaptionsToggle(),
             card.toggleEditor()->keyPicker(), card.switcherToggle(), card.mouseButtonPicker(),
             card.learnCorrectionsToggle(), card.selectedTextToggle()})
        EXPECT_TRUE(editable->isEnabled()) << accessibleName(editable).toStdString();
    store().setIsRecording(false);
    settle();
    EXPECT_TRUE(view.saveButton()->isEnabled());
    EXPECT_TRUE(card.microphonePicker()->isEnabled());
}

TEST_F(ConfigurationViewTest, ARegistrationProblemShowsWithARetryThatRegistersAgain) {
    start();
    doubles->desktop->shortcutError = "Toggle recording is already used by another application.";
    store().objectWillChange();
    settle();
    RecordingOutputCard& card = recording();
    ASSERT_FALSE(card.hotKeyErrorRow()->isHidden());
    EXPECT_EQ(card.hotKeyErrorText()->text(),
              QStringLiteral("Toggle recording is already used by another application."));
    EXPECT_EQ(card.retryButton()->text(), QStringLiteral("Retry registering shortcuts"));
    card.retryButton()->click();
    settle();
    EXPECT_EQ(doubles->desktop->starts, 1);
    EXPECT_TRUE(card.hotKeyErrorRow()->isHidden()) << "the page redraws after the retry";
}

TEST_F(ConfigurationViewTest, AccessibilitySettingsAreOfferedOnlyWhenTheDesktopCanOpenThem) {
    start();
    RecordingOutputCard& card = recording();
    ASSERT_FALSE(card.accessibilityButton()->isHidden());
    card.accessibilityButton()->click();
    EXPECT_EQ(setupDestination->opened, QStringList{QStringLiteral("Accessibility")});

    setupDestination->openable = false;
    store().setPage(SidebarPage::home);
    settle();
    EXPECT_TRUE(recording().accessibilityButton()->isHidden());
}

// What auto-paste needs is said, with the button to the settings, only while the desktop says its assistive
// technologies are off, as Home and Help & Tutorial tell; the card follows a change while it is shown.
TEST_F(ConfigurationViewTest, TheAutoPasteAdviceShowsOnlyWhileAssistiveTechnologiesAreOff) {
    start();
    RecordingOutputCard& card = recording();
    const auto shown = [&] {
        EXPECT_EQ(card.accessibilityAdvice()->isHidden(), card.accessibilityButton()->isHidden());
        return !card.accessibilityAdvice()->isHidden();
    };
    EXPECT_EQ(card.accessibilityAdvice()->text().toStdString(),
              "Auto-paste needs assistive technologies turned on in your desktop's accessibility settings.");
    EXPECT_TRUE(shown());
    assistiveTechnologies->turn(true);
    EXPECT_FALSE(shown());
    assistiveTechnologies->turn(std::nullopt);
    EXPECT_FALSE(shown()) << "advice given before the desktop said";
    assistiveTechnologies->turn(false);
    EXPECT_TRUE(shown());
}

TEST_F(ConfigurationViewTest, AppearanceIsASegmentedPickerThatCanShowNoSelection) {
    pageWith([](AppSettings& s) { s.appearance = "sepia"; });
    RecordingOutputCard& card = recording();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(card.appearanceButton(i)->isChecked());
    card.appearanceButton(2)->click();
    settle();
    EXPECT_EQ(store().library().settings.appearance, "dark");
    EXPECT_TRUE(card.appearanceButton(2)->isChecked());
    card.appearanceButton(2)->click(); // a checked segment stays checked
    settle();
    EXPECT_TRUE(card.appearanceButton(2)->isChecked());
    card.appearanceButton(1)->click();
    settle();
    EXPECT_EQ(store().library().settings.appearance, "light");
    EXPECT_FALSE(card.appearanceButton(2)->isChecked());
}

// A stored code hides the placeholder: the field keeps a visible label of its own.
TEST_F(ConfigurationViewTest, TheLanguageFieldHasAVisibleLabel) {
    pageWith([](AppSettings& s) { s.language = "auto"; });
    QLineEdit* language = recording().languageField();
    EXPECT_EQ(language->text(), QStringLiteral("auto"));
    const QLabel* title = nullptr;
    for (const QLabel* label : recording().findChildren<QLabel*>())
        if (label->buddy() == language)
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Language"));
    EXPECT_FALSE(title->isHidden());
}

TEST_F(ConfigurationViewTest, FocusAndCursorSurviveARecordingsFrequentChanges) {
    start();
    RecordingOutputCard& card = recording();
    QLineEdit* language = card.languageField();
    language->setFocus();
    language->setCursorPosition(2);
    for (int i = 0; i < 20; ++i) {
        store().setRecordingSeconds(i * 0.1);
        store().setMeter(static_cast<float>(i % 10) / 10.0f);
        settle();
    }
    EXPECT_EQ(recording().languageField(), language) << "the same field";
    EXPECT_EQ(language->cursorPosition(), 2);
}

TEST_F(ConfigurationViewTest, RetentionIsOneFieldEditedByTheToggleAndTheStepper) {
    pageWith([](AppSettings& s) { s.retentionDays = 0; });
    PrivacyStorageCard& card = privacy();
    EXPECT_TRUE(card.keepIndefinitelyToggle()->isChecked());
    EXPECT_TRUE(card.retentionStepper()->isHidden());
    card.keepIndefinitelyToggle()->click();
    settle();
    EXPECT_EQ(store().library().settings.retentionDays, 30);
    ASSERT_FALSE(card.retentionStepper()->isHidden());
    EXPECT_EQ(card.retentionStepper()->text(), QStringLiteral("Keep successful recordings for 30 days"));

    card.retentionStepper()->setValue(1);
    card.retentionStepper()->stepDown();
    settle();
    EXPECT_EQ(store().library().settings.retentionDays, 1);
    EXPECT_EQ(card.retentionStepper()->text(), QStringLiteral("Keep successful recordings for 1 days"));
    card.retentionStepper()->setValue(365);
    card.retentionStepper()->stepUp();
    settle();
    EXPECT_EQ(store().library().settings.retentionDays, 365);

    card.keepIndefinitelyToggle()->click();
    card.keepIndefinitelyToggle()->click();
    settle();
    EXPECT_EQ(store().library().settings.retentionDays, 30) << "off always proposes 30";
}

TEST_F(ConfigurationViewTest, DeleteAllHistoryIsOfferedOnlyWithHistoryAndWhenIdle) {
    start();
    PrivacyStorageCard& card = privacy();
    EXPECT_FALSE(card.deleteHistoryButton()->isEnabled()) << "empty history";
    EXPECT_TRUE(card.importButton()->isEnabled());
    store().updateLibrary([](LibraryState& l) { l.history.push_back(Transcript{}); });
    settle();
    EXPECT_TRUE(card.deleteHistoryButton()->isEnabled());
    store().setIsRecording(true);
    settle();
    EXPECT_FALSE(card.deleteHistoryButton()->isEnabled());
    EXPECT_FALSE(card.importButton()->isEnabled());
    EXPECT_TRUE(card.exportButton()->isEnabled());
    EXPECT_TRUE(card.showStorageButton()->isEnabled());
}

TEST_F(ConfigurationViewTest, DeletingTheHistoryKeepsPendingEditsUnsavedAndCancelChangesNothing) {
    start();
    Transcript entry;
    entry.raw = "hello";
    store().updateLibrary([&](LibraryState& l) { l.history = {entry}; });
    saveNow();
    PrivacyStorageCard& card = privacy();
    card.retainAudioToggle()->click(); // a pending edit
    settle();

    card.deleteHistoryButton()->click();
    QMessageBox* dialog = card.deleteHistoryDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("Delete all transcript history and retained recordings?"));
    EXPECT_EQ(
        dialog->informativeText(),
        QStringLiteral("This includes meetings and recordings awaiting transcription. Imported original "
                       "files are kept. This cannot be undone."));
    EXPECT_EQ(dialog->defaultButton(), dialog->button(QMessageBox::Cancel));
    EXPECT_EQ(dialog->escapeButton(), dialog->button(QMessageBox::Cancel));
    dialog->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(savedLibrary()->history.size(), 1u);
    EXPECT_EQ(card.deleteHistoryDialog(), nullptr);

    card.deleteHistoryButton()->click();
    dialog = card.deleteHistoryDialog();
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == QStringLiteral("Delete all history"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(dialog->buttonRole(confirm), QMessageBox::DestructiveRole);
    confirm->click();
    settle();
    EXPECT_TRUE(savedLibrary()->history.empty());
    EXPECT_FALSE(savedLibrary()->settings.retainAudio) << "the pending edit is not written";
    EXPECT_TRUE(store().library().settings.retainAudio) << "and still shown";
    EXPECT_TRUE(card.retainAudioToggle()->isChecked());
    EXPECT_FALSE(card.deleteHistoryButton()->isEnabled());
}

// When no program of the desktop shows the folder, the card says so under the button, with the folder's path,
// until a later click shows it.
TEST_F(ConfigurationViewTest, ShowStorageOpensTheDefaultLibraryFolderOrSaysWhereItIs) {
    start();
    PrivacyStorageCard& card = privacy();
    const std::string folder = platform::paths::libraryFolder().string();
    EXPECT_TRUE(card.storageCaption()->text().contains(QString::fromStdString(folder)));
    EXPECT_EQ(card.showStorageButton()->text(), QStringLiteral("Show storage in file manager"));
    card.showStorageButton()->click();
    EXPECT_EQ(browsedURLs, std::vector<std::string>{folder});
    EXPECT_FALSE(card.storageProblemRow()->isVisibleTo(&card));

    opensURLs = false;
    card.showStorageButton()->click();
    EXPECT_EQ(browsedURLs.size(), 2u);
    EXPECT_TRUE(card.storageProblemRow()->isVisibleTo(&card));
    EXPECT_EQ(card.storageProblemText()->text().toStdString(),
              "No file manager could open the storage folder. It is at " + folder + ".");
    EXPECT_EQ(card.storageProblemText()->palette().color(QPalette::WindowText), warningOrange());

    opensURLs = true;
    card.showStorageButton()->click();
    EXPECT_FALSE(card.storageProblemRow()->isVisibleTo(&card));
}

TEST_F(ConfigurationViewTest, TabReachesEveryEnabledControlInReadingOrderAndEachIsNamed) {
    pageWith([](AppSettings& s) { s.mouseRecordingButton = 2; });
    doubles->desktop->shortcutError = "Toggle recording is already used by another application.";
    store().updateLibrary([](LibraryState& l) { l.history.push_back(Transcript{}); });
    settle();
    ConfigurationView& view = page();
    RecordingOutputCard& r = *view.recordingOutput();
    PrivacyStorageCard& p = *view.privacyStorage();
    std::vector<QWidget*> expected{r.appearanceButton(0), r.appearanceButton(1),  r.appearanceButton(2),
                                   r.languageField(),     r.autoPasteToggle(),    r.indicatorPicker(),
                                   r.microphonePicker(),  r.liveCaptionsToggle(), r.captionEnginePicker()};
    for (ShortcutEditor* editor : {r.toggleEditor(), r.holdEditor(), r.workflowEditor()}) {
        expected.push_back(editor->keyPicker());
        for (std::uint32_t bit :
             {HotKeySpec::kControl, HotKeySpec::kOption, HotKeySpec::kShift, HotKeySpec::kCommand})
            expected.push_back(editor->modifierBox(bit));
    }
    expected.push_back(r.switcherToggle());
    expected.push_back(r.switcherEditor()->keyPicker());
    for (std::uint32_t bit :
         {HotKeySpec::kControl, HotKeySpec::kOption, HotKeySpec::kShift, HotKeySpec::kCommand})
        expected.push_back(r.switcherEditor()->modifierBox(bit));
    for (QWidget* w : std::initializer_list<QWidget*>{
             r.mouseButtonPicker(), r.mouseGesturePicker(), r.learnCorrectionsToggle(),
             r.recentClipboardToggle(), r.focusedTextToggle(), r.selectedTextToggle(),
             r.launchAtLoginToggle(), r.retryButton(), r.accessibilityButton(),
             // No folder: push, pull and the sync menu are disabled.
             view.sharedConfiguration()->chooseFolderButton(), view.localAutomation()->automationToggle(),
             p.retainAudioToggle(), p.keepIndefinitelyToggle(), p.retentionStepper(), p.exportButton(),
             p.importButton(), p.showStorageButton(), p.deleteHistoryButton(), view.saveButton()})
        expected.push_back(w);
    const std::vector<QWidget*> reached = tabWalk(view);
    EXPECT_EQ(reached, expected);
    for (QWidget* control : reached)
        EXPECT_FALSE(accessibleName(control).isEmpty()) << control->metaObject()->className();
}

} // namespace
} // namespace vellorquin::ui
