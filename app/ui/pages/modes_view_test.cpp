#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/path_field.h"
#include "app/ui/shell/shortcut_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace vellorquin::ui {
namespace {

constexpr std::uint32_t kCtrl = HotKeySpec::kControl;
constexpr std::uint32_t kAlt = HotKeySpec::kOption;

class ModesViewTest : public PageTest {
protected:
    ModesView& page() { return show<ModesView>(SidebarPage::modes); }

    // The card of the mode at `index` in the library, with its "Edit workflow" group open.
    ModeCard& card(std::size_t index) {
        ModeCard& found = *page().cards().at(index);
        found.editGroup()->setOpen(true);
        return found;
    }

    static QStringList items(const QComboBox& picker) {
        QStringList texts;
        for (int i = 0; i < picker.count(); ++i)
            texts.append(picker.itemText(i));
        return texts;
    }
};

TEST_F(ModesViewTest, ListsEveryModeInLibraryOrderWithTheSelectedOneMarked) {
    start();
    store().updateLibrary([](LibraryState& l) { l.selectedModeID = l.modes[2].id; });
    saveNow();
    ModesView& view = page();
    const std::vector<DictationMode>& modes = store().library().modes;
    ASSERT_EQ(view.cards().size(), modes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE(modes[i].name);
        ModeCard& c = *view.cards()[i];
        EXPECT_EQ(c.id(), modes[i].id);
        EXPECT_EQ(c.nameField()->text().toStdString(), modes[i].name);
        EXPECT_EQ(c.useButton()->text(), i == 2 ? QStringLiteral("Selected") : QStringLiteral("Use mode"));
        EXPECT_TRUE(c.useButton()->isEnabled());
        EXPECT_FALSE(c.editGroup()->isOpen()) << "every editor starts folded";
        EXPECT_FALSE(c.overridesGroup()->isOpen());
    }

    // A selection that names no mode falls back to the first one.
    store().updateLibrary([](LibraryState& l) { l.selectedModeID = platform::Uuid::random(); });
    settle();
    EXPECT_EQ(view.cards()[0]->useButton()->text(), QStringLiteral("Selected"));
    EXPECT_EQ(view.cards()[2]->useButton()->text(), QStringLiteral("Use mode"));
}

TEST_F(ModesViewTest, NewModeAddsACustomModeAndSavesEveryPendingEditWithoutRegisteringShortcuts) {
    start();
    const int registrations = doubles->desktop->configurations;
    ModeCard& first = card(0);
    first.nameField()->setText(QStringLiteral("Plain dictation"));
    // A clash that "Save mode" would refuse does not stop "New mode".
    first.shortcutToggle()->click();
    settle();
    first.shortcutEditor()->keyPicker()->setCurrentText(QStringLiteral("Space"));
    settle();

    page().newModeButton()->click();
    settle();
    ASSERT_EQ(page().cards().size(), 7u);
    ModeCard& added = *page().cards().back();
    EXPECT_EQ(added.nameField()->text(), QStringLiteral("Custom"));
    EXPECT_EQ(added.useButton()->text(), QStringLiteral("Use mode"));
    added.editGroup()->setOpen(true);
    EXPECT_EQ(added.languageField()->text(), QStringLiteral("auto"));
    EXPECT_TRUE(added.instructionEditor()->toPlainText().isEmpty());
    EXPECT_TRUE(added.autoPasteToggle()->isChecked());
    EXPECT_FALSE(added.toneToggle()->isChecked());
    EXPECT_TRUE(added.toneRow()->isHidden());
    EXPECT_FALSE(added.shortcutToggle()->isChecked());
    EXPECT_TRUE(added.shortcutEditor()->isHidden());
    EXPECT_EQ(added.speechPicker()->currentText(), QStringLiteral("Default speech provider"));
    EXPECT_EQ(added.rewritePicker()->currentText(), QStringLiteral("Default language provider"));

    const std::optional<LibraryState> saved = savedLibrary();
    ASSERT_TRUE(saved);
    const DictationMode& mode = saved->modes.back();
    EXPECT_EQ(mode.name, "Custom");
    EXPECT_EQ(mode.icon, "sparkles");
    EXPECT_EQ(mode.language, "auto");
    EXPECT_TRUE(mode.instruction.empty());
    EXPECT_FALSE(mode.tone || mode.shortcut || mode.speechConnectionID || mode.rewriteConnectionID);
    EXPECT_TRUE(mode.appBundleIDs.empty() && mode.siteDomains.empty());
    EXPECT_TRUE(mode.speechModelOverride.empty() && mode.localModelOverride.empty() &&
                mode.rewriteModelOverride.empty());
    EXPECT_TRUE(mode.autoPaste);
    EXPECT_EQ(saved->modes.front().name, "Plain dictation");
    EXPECT_EQ(saved->modes.front().shortcut, (HotKeySpec{49, kCtrl | kAlt}));
    EXPECT_EQ(doubles->desktop->configurations, registrations);
    EXPECT_EQ(store().error(), std::nullopt);
}

TEST_F(ModesViewTest, EveryControlEditsTheLibraryAtOnceAndSaveModeWritesTheWholeLibrary) {
    start();
    saveNow();
    const LibraryState before = *savedLibrary();
    ModeCard& c = card(1);
    QPointer<QLineEdit> name = c.nameField();
    c.overridesGroup()->setOpen(true);

    c.nameField()->setText(QStringLiteral("Tidy"));
    c.instructionEditor()->setPlainText(QStringLiteral("Fix punctuation.\nKeep names."));
    c.languageField()->setText(QStringLiteral("de"));
    c.appsField()->setText(QStringLiteral("org.gnome.TextEditor, org.kde.kate"));
    c.sitesField()->setText(QStringLiteral("mail.example.com"));
    c.speechModelField()->setText(QStringLiteral("whisper-large"));
    c.localModelField()->field()->setText(QStringLiteral("/models/ggml-base.bin"));
    c.rewriteModelField()->setText(QStringLiteral("llama3"));
    c.autoPasteToggle()->click();
    settle();

    const DictationMode& edited = store().library().modes[1];
    EXPECT_EQ(edited.name, "Tidy");
    EXPECT_EQ(edited.instruction, "Fix punctuation.\nKeep names.");
    EXPECT_EQ(edited.language, "de");
    EXPECT_EQ(edited.appBundleIDs, "org.gnome.TextEditor, org.kde.kate");
    EXPECT_EQ(edited.siteDomains, "mail.example.com");
    EXPECT_EQ(edited.speechModelOverride, "whisper-large");
    EXPECT_EQ(edited.localModelOverride, "/models/ggml-base.bin");
    EXPECT_EQ(edited.rewriteModelOverride, "llama3");
    EXPECT_FALSE(edited.autoPaste);
    EXPECT_EQ(*savedLibrary(), before) << "nothing is written before a save";
    EXPECT_EQ(name, c.nameField()) << "the card and its fields survive the store's updates";
    EXPECT_EQ(page().cards()[1], &c);

    // An unsaved edit of another page goes out with the same save.
    store().updateLibrary([](LibraryState& l) {
        l.vocabulary.push_back({platform::Uuid::random(), "Corvenna", ""});
    });
    c.saveButton()->click();
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(store().status(), "Settings saved");
    const LibraryState saved = *savedLibrary();
    EXPECT_EQ(saved.modes, store().library().modes);
    ASSERT_EQ(saved.vocabulary.size(), 1u);
    EXPECT_EQ(doubles->desktop->configuredModes, saved.modes) << "the shortcuts are registered again";
}

TEST_F(ModesViewTest, TheToneToggleShowsTheSliderAndTheWordingOfEachPosition) {
    start();
    ModeCard& c = card(0); // Dictation has no tone
    ASSERT_FALSE(store().library().modes[0].tone);
    EXPECT_TRUE(c.toneRow()->isHidden());
    EXPECT_TRUE(c.toneCaption()->isHidden());

    c.toneToggle()->click();
    settle();
    EXPECT_EQ(store().library().modes[0].tone, 0.5);
    EXPECT_FALSE(c.toneRow()->isHidden());
    EXPECT_EQ(c.toneSlider()->value(), 2);
    EXPECT_EQ(c.toneCaption()->text(),
              QStringLiteral("User-selected tone: balanced and natural. Tone changes style only; "
                             "instructions still preserve the meaning, facts and names."));

    const struct {
        int position;
        double tone;
        const char* wording;
    } positions[] = {
        {0, 0.0, "very casual and conversational"}, {1, 0.25, "casual and clear"},
        {2, 0.5, "balanced and natural"},           {3, 0.75, "formal and polished"},
        {4, 1.0, "very formal and professional"},
    };
    for (const auto& p : positions) {
        SCOPED_TRACE(p.wording);
        c.toneSlider()->setValue(p.position);
        settle();
        EXPECT_EQ(store().library().modes[0].tone, p.tone);
        EXPECT_TRUE(c.toneCaption()->text().startsWith(QStringLiteral("User-selected tone: ") +
                                                       QLatin1String(p.wording) + QStringLiteral(". ")));
    }

    c.toneToggle()->click();
    settle();
    EXPECT_FALSE(store().library().modes[0].tone);
    EXPECT_TRUE(c.toneRow()->isHidden());
    EXPECT_TRUE(c.toneCaption()->isHidden());
}

TEST_F(ModesViewTest, AStoredToneBetweenTheStepsShowsAtTheNearestPositionWithItsOwnWording) {
    start();
    store().updateLibrary([](LibraryState& l) { l.modes[0].tone = 0.3; });
    settle();
    ModeCard& c = card(0);
    EXPECT_EQ(c.toneSlider()->value(), 1);
    EXPECT_TRUE(c.toneCaption()->text().contains(QStringLiteral("casual and clear")));
    EXPECT_EQ(store().library().modes[0].tone, 0.3) << "showing it changes nothing";
}

TEST_F(ModesViewTest, TheShortcutToggleStartsFromCtrlAltAAndTheEditorWritesWholeShortcuts) {
    start();
    ModeCard& c = card(2);
    EXPECT_TRUE(c.shortcutEditor()->isHidden());
    c.shortcutToggle()->click();
    settle();
    EXPECT_EQ(store().library().modes[2].shortcut, (HotKeySpec{0, 0x1800}));
    ShortcutEditor& editor = *c.shortcutEditor();
    EXPECT_FALSE(editor.isHidden());
    EXPECT_EQ(editor.keyPicker()->currentText(), QStringLiteral("A"));
    EXPECT_TRUE(editor.modifierBox(kCtrl)->isChecked());
    EXPECT_TRUE(editor.modifierBox(kAlt)->isChecked());
    EXPECT_FALSE(editor.modifierBox(HotKeySpec::kShift)->isChecked());
    EXPECT_FALSE(editor.modifierBox(HotKeySpec::kCommand)->isChecked());

    editor.keyPicker()->setCurrentText(QStringLiteral("F5"));
    editor.modifierBox(HotKeySpec::kShift)->click();
    settle();
    EXPECT_EQ(store().library().modes[2].shortcut, (HotKeySpec{96, 0x1A00}));

    c.shortcutToggle()->click();
    settle();
    EXPECT_FALSE(store().library().modes[2].shortcut);
    EXPECT_TRUE(c.shortcutEditor()->isHidden());
}

TEST_F(ModesViewTest, ShortcutProblemsAreReportedBySaveModeAndNothingIsSaved) {
    struct Case {
        const char* name;
        QString key;
        std::vector<std::uint32_t> clicks; // modifier boxes clicked after turning the shortcut on (Ctrl+Alt)
        std::string message;
    } cases[] = {
        {"the toggle-recording shortcut",
         QStringLiteral("Space"),
         {},
         "Clean and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
        {"the mode-switcher shortcut",
         QStringLiteral("K"),
         {},
         "Clean and Mode switcher use the same shortcut (Ctrl+Alt+K)."},
        {"no modifier",
         QStringLiteral("A"),
         {kCtrl, kAlt},
         "Clean: choose a supported key with Ctrl, Alt, or Super."},
        {"Shift alone",
         QStringLiteral("A"),
         {kCtrl, kAlt, HotKeySpec::kShift},
         "Clean: choose a supported key with Ctrl, Alt, or Super."},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().updateLibrary([](LibraryState& l) { l.modes[1].shortcut.reset(); });
        saveNow();
        settle();
        const LibraryState before = *savedLibrary();
        const int registrations = doubles->desktop->configurations;
        store().setError(std::nullopt);
        ModeCard& clean = card(1);
        clean.shortcutToggle()->click();
        settle();
        clean.shortcutEditor()->keyPicker()->setCurrentText(c.key);
        for (std::uint32_t bit : c.clicks)
            clean.shortcutEditor()->modifierBox(bit)->click();
        settle();

        clean.saveButton()->click();
        settle();
        EXPECT_EQ(store().error(), c.message);
        EXPECT_EQ(*savedLibrary(), before);
        EXPECT_EQ(doubles->desktop->configurations, registrations);
        EXPECT_TRUE(store().library().modes[1].shortcut.has_value()) << "the edit stays on the page";
        EXPECT_FALSE(clean.shortcutEditor()->isHidden());
    }
}

TEST_F(ModesViewTest, ConnectionPickersOfferConnectionsOfTheirKindAndShowAMissingOne) {
    start();
    ProviderConnection speech{platform::Uuid::random(), "Whisper API", "speech",
                              "https://speech.example.com/v1", "w"};
    ProviderConnection rewrite{platform::Uuid::random(), "Local Llama", "rewrite",
                               "http://localhost:11434/v1", "l"};
    ProviderConnection otherKind{platform::Uuid::random(), "Odd", "vision", "https://odd.example.com", "o"};
    store().updateLibrary([&](LibraryState& l) {
        l.connections = {speech, rewrite, otherKind};
        l.modes[0].speechConnectionID = rewrite.id; // a connection of the other kind
        l.modes[0].rewriteConnectionID = rewrite.id;
        l.modes[1].rewriteConnectionID = platform::Uuid::random(); // a deleted connection
    });
    settle();

    struct Case {
        std::size_t mode;
        QStringList speechItems;
        QString speechShown;
        QStringList rewriteItems;
        QString rewriteShown;
    } cases[] = {
        {0,
         {"Default speech provider", "Missing speech connection · choose a replacement", "Whisper API"},
         "Missing speech connection · choose a replacement",
         {"Default language provider", "Local Llama"},
         "Local Llama"},
        {1,
         {"Default speech provider", "Whisper API"},
         "Default speech provider",
         {"Default language provider", "Missing language connection · choose a replacement", "Local Llama"},
         "Missing language connection · choose a replacement"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        ModeCard& c = card(k.mode);
        EXPECT_EQ(items(*c.speechPicker()), k.speechItems);
        EXPECT_EQ(c.speechPicker()->currentText(), k.speechShown);
        EXPECT_EQ(items(*c.rewritePicker()), k.rewriteItems);
        EXPECT_EQ(c.rewritePicker()->currentText(), k.rewriteShown);
    }

    // Choosing another item stores it, and the missing item is gone for good.
    ModeCard& c = card(0);
    c.speechPicker()->setCurrentIndex(c.speechPicker()->findText(QStringLiteral("Whisper API")));
    settle();
    EXPECT_EQ(store().library().modes[0].speechConnectionID, speech.id);
    EXPECT_EQ(items(*c.speechPicker()), (QStringList{"Default speech provider", "Whisper API"}));
    c.rewritePicker()->setCurrentIndex(0);
    settle();
    EXPECT_EQ(store().library().modes[0].rewriteConnectionID, std::nullopt);
}

TEST_F(ModesViewTest, DeleteModeNeedsTwoModesAndTheSelectionFallsToTheFirstRemaining) {
    start();
    store().updateLibrary([](LibraryState& l) {
        l.modes.resize(2);
        l.selectedModeID = l.modes[1].id;
    });
    saveNow();
    const platform::Uuid kept = store().library().modes[0].id;
    ASSERT_EQ(page().cards().size(), 2u);
    EXPECT_TRUE(card(0).deleteButton()->isEnabled());
    EXPECT_EQ(card(1).useButton()->text(), QStringLiteral("Selected"));

    card(1).deleteButton()->click();
    settle();
    ASSERT_EQ(page().cards().size(), 1u);
    EXPECT_EQ(card(0).id(), kept);
    EXPECT_EQ(card(0).useButton()->text(), QStringLiteral("Selected"));
    EXPECT_FALSE(card(0).deleteButton()->isEnabled());
    EXPECT_EQ(savedLibrary()->modes.size(), 1u) << "deleting saves through the settings save";
    EXPECT_EQ(store().status(), "Settings saved");
}

TEST_F(ModesViewTest, ADeletionThatFailsValidationLeavesTheModeInTheFile) {
    start();
    store().updateLibrary([](LibraryState& l) { l.modes[3].shortcut = l.settings.holdShortcut; });
    settle();
    const LibraryState before = [&] {
        LibraryState saved = store().library();
        saved.modes[3].shortcut.reset();
        return saved;
    }();
    ASSERT_TRUE(store().persist(before));

    card(5).deleteButton()->click();
    settle();
    EXPECT_EQ(page().cards().size(), 5u);
    EXPECT_EQ(store().error(), "Email and Hold to record use the same shortcut (Ctrl+Alt+Shift+Space).");
    EXPECT_EQ(savedLibrary()->modes.size(), 6u);
}

TEST_F(ModesViewTest, UseModeSavesOnlyTheSelectionAndRefusesAModeNotYetSaved) {
    start();
    saveNow();
    const std::string savedName = store().library().modes[0].name;
    card(0).nameField()->setText(QStringLiteral("Typed but not saved"));
    settle();

    card(3).useButton()->click();
    finishSaves();
    EXPECT_EQ(store().status(), "Mode selected");
    EXPECT_EQ(card(3).useButton()->text(), QStringLiteral("Selected"));
    EXPECT_EQ(card(0).useButton()->text(), QStringLiteral("Use mode"));
    std::optional<LibraryState> saved = savedLibrary();
    EXPECT_EQ(saved->selectedModeID, store().library().modes[3].id);
    EXPECT_EQ(saved->modes[0].name, savedName);
    EXPECT_EQ(store().library().modes[0].name, "Typed but not saved");

    store().updateLibrary([](LibraryState& l) {
        DictationMode unsaved;
        unsaved.name = "Draft";
        l.modes.push_back(unsaved);
    });
    settle();
    card(6).useButton()->click();
    settle();
    EXPECT_EQ(store().error(), "Save this mode before selecting it.");
    EXPECT_EQ(card(6).useButton()->text(), QStringLiteral("Use mode"));
}

TEST_F(ModesViewTest, AFailedSaveKeepsEveryEditOnThePageAndReportsTheError) {
    start();
    saveNow();
    const LibraryState before = *savedLibrary();
    breakSaving();
    card(0).nameField()->setText(QStringLiteral("Renamed"));
    settle();
    card(0).saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(store().errorEvents().back().message, kSaveFailure);
    EXPECT_EQ(card(0).nameField()->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(store().library().modes[0].name, "Renamed");

    page().newModeButton()->click();
    settle();
    EXPECT_EQ(page().cards().size(), 7u) << "the new mode stays in memory";
    restoreSaving();
    EXPECT_EQ(*savedLibrary(), before);

    card(0).saveButton()->click();
    settle();
    EXPECT_EQ(savedLibrary()->modes.size(), 7u) << "the next save writes what failed before";
    EXPECT_EQ(savedLibrary()->modes[0].name, "Renamed");
}

TEST_F(ModesViewTest, TheLocalModelOverrideIsChosenWithTheFileChooser) {
    start();
    ModeCard& c = card(0);
    c.overridesGroup()->setOpen(true);
    c.localModelField()->field()->setText(QStringLiteral("/models/typed.bin"));
    settle();

    doubles->fileChooser->answerOpen(std::nullopt);
    c.localModelField()->chooseButton()->click();
    settle();
    EXPECT_EQ(store().library().modes[0].localModelOverride, "/models/typed.bin") << "cancelled";

    doubles->fileChooser->answerOpen(dir / "ggml small.bin");
    c.localModelField()->chooseButton()->click();
    settle();
    EXPECT_EQ(store().library().modes[0].localModelOverride, (dir / "ggml small.bin").string());
    EXPECT_EQ(c.localModelField()->field()->text().toStdString(), (dir / "ggml small.bin").string());
    const platform::OpenFileRequest& request = doubles->fileChooser->openRequests().back();
    EXPECT_TRUE(request.canChooseFiles);
    EXPECT_FALSE(request.canChooseDirectories);
    EXPECT_TRUE(request.allowedTypes.empty());
}

} // namespace
} // namespace vellorquin::ui
