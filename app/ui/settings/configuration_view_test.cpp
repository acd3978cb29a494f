#include "app/ui/pages/meetings_view.h"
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
    EXPECT_TRUE(store().editedSettings().showOverlay);
    EXPECT_EQ(store().editedSettings().recordingOverlayStyle, RecordingOverlayStyle::mini);
    choose(indicator, QStringLiteral("None"));
    EXPECT_FALSE(store().editedSettings().showOverlay);
    EXPECT_EQ(store().editedSettings().recordingOverlayStyle, RecordingOverlayStyle::none);
}

TEST_F(ConfigurationViewTest, AStoredMicrophoneThatIsNotConnectedStaysSelected) {
    microphones = {{"alsa_input.usb-mic", "USB Microphone", 3}, {"alsa_input.pci", "Built-in Audio", 1}};
    pageWith([](AppSettings& s) { s.inputDeviceUID = "alsa_input.unplugged"; });
    QComboBox* picker = recording().microphonePicker();
    EXPECT_EQ(items(*picker), (QStringList{"System default", "USB Microphone", "Built-in Audio",
                                           "Unavailable selected microphone"}));
    EXPECT_EQ(picker->currentIndex(), 3);
    EXPECT_EQ(store().editedSettings().inputDeviceUID, "alsa_input.unplugged") << "never rewritten";

    choose(picker, QStringLiteral("Built-in Audio"));
    EXPECT_EQ(store().editedSettings().inputDeviceUID, "alsa_input.pci");
    EXPECT_EQ(items(*picker), (QStringList{"System default", "USB Microphone", "Built-in Audio"}));
    choose(picker, QStringLiteral("System default"));
    EXPECT_EQ(store().editedSettings().inputDeviceUID, "");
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
    EXPECT_EQ(store().editedSettings().modeSwitcherShortcut,
              (HotKeySpec{40, HotKeySpec::kControl | HotKeySpec::kOption}));
    EXPECT_TRUE(card.switcherEditor()->modifierBox(HotKeySpec::kControl)->isChecked());
    EXPECT_TRUE(card.switcherEditor()->modifierBox(HotKeySpec::kOption)->isChecked());
    EXPECT_FALSE(card.switcherEditor()->modifierBox(HotKeySpec::kShift)->isChecked());

    card.switcherEditor()->modifierBox(HotKeySpec::kShift)->click();
    settle();
    EXPECT_EQ(store().editedSettings().modeSwitcherShortcut->modifiers,
              HotKeySpec::kControl | HotKeySpec::kOption | HotKeySpec::kShift);
    card.switcherToggle()->click();
    settle();
    EXPECT_TRUE(card.switcherEditor()->isHidden());
    EXPECT_EQ(store().editedSettings().modeSwitcherShortcut, std::nullopt);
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
    EXPECT_EQ(store().editedSettings().mouseRecordingButton, std::nullopt);
    EXPECT_FALSE(card.mouseGesturePicker()->isEnabled());
    EXPECT_EQ(card.mouseGesturePicker()->currentText(), QStringLiteral("Hold to record"));
    EXPECT_EQ(store().editedSettings().mouseRecordingBehavior, MouseRecordingBehavior::hold);
    choose(card.mouseButtonPicker(), QStringLiteral("Side button 2"));
    EXPECT_EQ(store().editedSettings().mouseRecordingButton, 4);
    choose(card.mouseButtonPicker(), QStringLiteral("Middle button"));
    EXPECT_EQ(store().editedSettings().mouseRecordingButton, 2);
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
    finishSaves();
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

// Each edit of the page stays pending while another page saves at once (the Meetings page's notes template):
// the file keeps the stored value, the page goes on showing the edit, and "Save settings" writes it.
TEST_F(ConfigurationViewTest, AnEditStaysUnsavedWhateverElseSavesUntilSaveSettings) {
    using View = ConfigurationView;
    const auto addCommand = [](ShortcutEditor* editor) {
        editor->modifierBox(HotKeySpec::kCommand)->click();
    };
    const auto hasCommand = [](const HotKeySpec& shortcut) {
        return (shortcut.modifiers & HotKeySpec::kCommand) != 0;
    };
    struct Case {
        const char* what;
        std::function<void(View&)> edit;
        std::function<bool(const AppSettings&)> edited; // whether the settings carry the edit
    };
    const Case cases[] = {
        {"appearance", [](View& v) { v.recordingOutput()->appearanceButton(2)->click(); },
         [](const AppSettings& s) { return s.appearance == "dark"; }},
        {"language",
         [](View& v) {
             QLineEdit* field = v.recordingOutput()->languageField();
             field->setFocus();
             field->selectAll();
             field->insert(QStringLiteral("de"));
         },
         [](const AppSettings& s) { return s.language == "de"; }},
        {"paste", [](View& v) { v.recordingOutput()->autoPasteToggle()->click(); },
         [](const AppSettings& s) { return !s.autoPaste; }},
        {"indicator",
         [this](View& v) { choose(v.recordingOutput()->indicatorPicker(), QStringLiteral("Mini")); },
         [](const AppSettings& s) { return s.recordingOverlayStyle == RecordingOverlayStyle::mini; }},
        {"microphone",
         [this](View& v) {
             choose(v.recordingOutput()->microphonePicker(), QStringLiteral("USB Microphone"));
         },
         [](const AppSettings& s) { return s.inputDeviceUID == "alsa_input.usb-mic"; }},
        {"live captions", [](View& v) { v.recordingOutput()->liveCaptionsToggle()->click(); },
         [](const AppSettings& s) { return s.liveCaptions; }},
        {"caption engine",
         [this](View& v) {
             choose(v.recordingOutput()->captionEnginePicker(),
                    QStringLiteral("Local Whisper · resident model"));
         },
         [](const AppSettings& s) { return s.liveCaptionEngine == "local"; }},
        {"toggle shortcut", [&](View& v) { addCommand(v.recordingOutput()->toggleEditor()); },
         [&](const AppSettings& s) { return hasCommand(s.toggleShortcut); }},
        {"hold shortcut", [&](View& v) { addCommand(v.recordingOutput()->holdEditor()); },
         [&](const AppSettings& s) { return hasCommand(s.holdShortcut); }},
        {"voice workflow shortcut", [&](View& v) { addCommand(v.recordingOutput()->workflowEditor()); },
         [&](const AppSettings& s) { return hasCommand(s.workflowShortcut); }},
        {"mode switcher", [](View& v) { v.recordingOutput()->switcherToggle()->click(); },
         [](const AppSettings& s) { return !s.modeSwitcherShortcut.has_value(); }},
        {"mouse button",
         [this](View& v) {
             choose(v.recordingOutput()->mouseButtonPicker(), QStringLiteral("Middle button"));
         },
         [](const AppSettings& s) { return s.mouseRecordingButton == 2; }},
        {"mouse gesture",
         [this](View& v) {
             choose(v.recordingOutput()->mouseGesturePicker(), QStringLiteral("Hold to record"));
         },
         [](const AppSettings& s) { return s.mouseRecordingBehavior == MouseRecordingBehavior::hold; }},
        {"learning corrections", [](View& v) { v.recordingOutput()->learnCorrectionsToggle()->click(); },
         [](const AppSettings& s) { return s.learnCorrections; }},
        {"clipboard context", [](View& v) { v.recordingOutput()->recentClipboardToggle()->click(); },
         [](const AppSettings& s) { return s.captureRecentClipboard; }},
        {"nearby text context", [](View& v) { v.recordingOutput()->focusedTextToggle()->click(); },
         [](const AppSettings& s) { return s.captureFocusedText; }},
        {"selected text context", [](View& v) { v.recordingOutput()->selectedTextToggle()->click(); },
         [](const AppSettings& s) { return s.captureSelectedText; }},
        {"local automation", [](View& v) { v.localAutomation()->automationToggle()->click(); },
         [](const AppSettings& s) { return s.automationEnabled; }},
        {"keeping audio", [](View& v) { v.privacyStorage()->retainAudioToggle()->click(); },
         [](const AppSettings& s) { return s.retainAudio; }},
        {"retention", [](View& v) { v.privacyStorage()->keepIndefinitelyToggle()->click(); },
         [](const AppSettings& s) { return s.retentionDays == 0; }},
    };
    // What the page shows: every box and segment, picker, text field and stepper in sight.
    const auto shown = [](View& view) {
        QStringList state;
        for (QWidget* control : view.findChildren<QWidget*>()) {
            if (!control->isVisibleTo(&view))
                continue;
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable())
                state << button->text() + QString::number(button->isChecked());
            else if (auto* picker = qobject_cast<QComboBox*>(control))
                state << picker->currentText();
            else if (auto* field = qobject_cast<QLineEdit*>(control))
                state << field->text();
            else if (auto* stepper = qobject_cast<QSpinBox*>(control))
                state << stepper->text();
        }
        return state.join(QLatin1Char('|')).toStdString();
    };

    microphones = {{"alsa_input.usb-mic", "USB Microphone", 3}};
    pageWith([](AppSettings&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryState before = *savedLibrary();
        ASSERT_FALSE(c.edited(before.settings));
        c.edit(page());
        settle();
        const std::string edited = shown(page());
        EXPECT_TRUE(c.edited(store().editedSettings()));

        QComboBox* notes = show<MeetingsView>(SidebarPage::meetings).templatePicker();
        const QString otherTemplate = notes->itemText((notes->currentIndex() + 1) % notes->count());
        choose(notes, otherTemplate);
        finishSaves();
        const LibraryState saved = *savedLibrary();
        EXPECT_EQ(saved.settings.meetingTemplate, store().library().settings.meetingTemplate);
        EXPECT_NE(saved.settings.meetingTemplate, before.settings.meetingTemplate) << "the other page saved";
        EXPECT_FALSE(c.edited(saved.settings)) << "the pending edit is not written";
        EXPECT_EQ(shown(page()), edited) << "and still shown";

        page().saveButton()->click();
        ASSERT_TRUE(settleSaves());
        EXPECT_EQ(store().status(), "Settings saved");
        EXPECT_TRUE(c.edited(savedLibrary()->settings)) << "Save settings writes it";
        EXPECT_FALSE(store().hasSettingsEdits());
    }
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
    EXPECT_EQ(store().editedSettings().appearance, "dark");
    EXPECT_TRUE(card.appearanceButton(2)->isChecked());
    card.appearanceButton(2)->click(); // a checked segment stays checked
    settle();
    EXPECT_TRUE(card.appearanceButton(2)->isChecked());
    card.appearanceButton(1)->click();
    settle();
    EXPECT_EQ(store().editedSettings().appearance, "light");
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
    EXPECT_EQ(store().editedSettings().retentionDays, 30);
    ASSERT_FALSE(card.retentionStepper()->isHidden());
    EXPECT_EQ(card.retentionStepper()->text(), QStringLiteral("Keep successful recordings for 30 days"));

    card.retentionStepper()->setValue(1);
    card.retentionStepper()->stepDown();
    settle();
    EXPECT_EQ(store().editedSettings().retentionDays, 1);
    EXPECT_EQ(card.retentionStepper()->text(), QStringLiteral("Keep successful recordings for 1 days"));
    card.retentionStepper()->setValue(365);
    card.retentionStepper()->stepUp();
    settle();
    EXPECT_EQ(store().editedSettings().retentionDays, 365);

    card.keepIndefinitelyToggle()->click();
    card.keepIndefinitelyToggle()->click();
    settle();
    EXPECT_EQ(store().editedSettings().retentionDays, 30) << "off always proposes 30";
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
    EXPECT_TRUE(store().editedSettings().retainAudio) << "and still shown";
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
