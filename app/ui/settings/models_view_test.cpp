#include "app/library/provider_http.h"
#include "app/ui/settings/diarization_models_view.h"
#include "app/ui/settings/model_downloads_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/settings_test_support.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/path_field.h"
#include "platform/qt/qt_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class ModelsPage : public PageTest {
protected:
    ModelsView& page() { return show<ModelsView>(SidebarPage::models); }
    void edit(const std::function<void(AppSettings&)>& change) {
        store().updateLibrary([&](LibraryState& library) { change(library.settings); });
        settle();
    }
    static void type(QLineEdit& field, const QString& text) {
        field.setText(text);
        Q_EMIT field.textEdited(text);
    }
};

// The two status lines use the local route's own checks, so they say "found" exactly when transcribing could
// use the file.
TEST_F(ModelsPage, StatusLinesFollowTheLocalRoutesChecks) {
    testing_support::ScopedEnv home("HOME", dir.path().c_str());
    const auto program = dir / "whisper-cli";
    testing_support::writeFile(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto plain = dir / "plain-file";
    testing_support::writeFile(plain, "model");
    std::filesystem::create_directories(dir / "folder");
    const QString noExecutable = QStringLiteral("Choose an executable to enable local recognition");
    const QString noModel = QStringLiteral("Choose a downloaded GGML model");
    struct Case {
        std::string path;
        bool executable;
        bool model;
    } cases[] = {
        {"", false, false},
        {program.string(), true, true},
        {plain.string(), false, true},
        {(dir / "missing").string(), false, false},
        {(dir / "folder").string(), false, false},
        {"whisper-cli", false, false}, // relative
        {"~/whisper-cli", true, true}, // the home folder expanded, as transcribing does
    };
    ModelsView& view = page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        edit([&](AppSettings& settings) {
            settings.localExecutable = c.path;
            settings.localModel = c.path;
        });
        EXPECT_EQ(view.executableStatus()->text(),
                  c.executable ? QStringLiteral("Executable found") : noExecutable);
        EXPECT_EQ(view.modelStatus()->text(),
                  c.model ? QStringLiteral("Model file found · validated when transcribing") : noModel);
        // The fields keep the text exactly as it is.
        EXPECT_EQ(view.executableField()->field()->text(), platform::qtText(c.path));
    }
}

TEST_F(ModelsPage, TheSetupLinkOpensTheWhisperProjectInTheBrowser) {
    page().setupLink()->click();
    EXPECT_EQ(browsedURLs, std::vector<std::string>{"https://github.com/ggml-org/whisper.cpp"});
}

TEST_F(ModelsPage, TheRoutePickerSwapsTheGroupsAndShowsNoSegmentForAnotherRoute) {
    ModelsView& view = page();
    EXPECT_TRUE(view.localSegment()->isChecked());
    EXPECT_TRUE(view.localGroup()->isVisibleTo(&view));
    EXPECT_FALSE(view.cloudGroup()->isVisibleTo(&view));
    view.cloudSegment()->click();
    settle();
    EXPECT_EQ(store().library().settings.speechProvider, "cloud");
    EXPECT_TRUE(view.cloudGroup()->isVisibleTo(&view));
    EXPECT_FALSE(view.localGroup()->isVisibleTo(&view));
    EXPECT_FALSE(view.localSegment()->isChecked());

    edit([](AppSettings& settings) { settings.speechProvider = "satellite"; });
    EXPECT_FALSE(view.localSegment()->isChecked());
    EXPECT_FALSE(view.cloudSegment()->isChecked());
    EXPECT_TRUE(view.cloudGroup()->isVisibleTo(&view));
    view.cloudSegment()->click(); // the segment of no current value: chosen, and checked
    settle();
    EXPECT_TRUE(view.cloudSegment()->isChecked());
    view.cloudSegment()->click(); // clicking the checked segment keeps it checked
    settle();
    EXPECT_TRUE(view.cloudSegment()->isChecked());
    EXPECT_EQ(store().library().settings.speechProvider, "cloud");
    EXPECT_EQ(savedLibrary(), std::nullopt) << "editing saves nothing";
}

TEST_F(ModelsPage, SpeechPresetsEmptyTheKeyAndReloadItOnlyForANewOrigin) {
    ModelsView& view = page();
    view.cloudSegment()->click();
    // A key stored for Groq's origin.
    type(*view.speechEndpoint(), QStringLiteral("https://api.groq.com/openai/v1/audio/transcriptions"));
    type(*view.speechKey(), QStringLiteral("groq-key"));
    view.saveButton()->click();
    settle();
    ASSERT_EQ(store().error(), std::nullopt);

    const auto preset = [&](const char* name) {
        for (QPushButton* button : view.speechPresetButtons())
            if (button->text() == QLatin1String(name))
                return button;
        throw std::logic_error(name);
    };
    preset("OpenAI")->click();
    settle();
    EXPECT_EQ(store().library().settings.speechEndpoint, "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(store().library().settings.speechModel, "gpt-transcribe");
    EXPECT_EQ(view.speechKey()->text(), QString());
    type(*view.speechKey(), QStringLiteral("typed"));
    preset("OpenAI speaker labels")->click(); // the same endpoint: only the model changes, the key is emptied
    settle();
    EXPECT_EQ(store().library().settings.speechModel, "gpt-4o-transcribe-diarize");
    EXPECT_EQ(view.speechKey()->text(), QString());
    EXPECT_EQ(store().speechKey(), "");
    preset("Groq")->click(); // another origin: its stored key comes back
    settle();
    EXPECT_EQ(store().library().settings.speechModel, "whisper-large-v3-turbo");
    EXPECT_EQ(view.speechKey()->text(), QStringLiteral("groq-key"));
}

// "Use installed Ollama" only where the ollama program is on PATH; the Ollama preset stays for a server
// elsewhere.
TEST_F(ModelsPage, TheInstalledOllamaButtonIsOfferedOnlyWithOllamaInstalled) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    testing_support::ScopedEnv path("PATH", bin.c_str());
    EXPECT_TRUE(page().ollamaButton()->isHidden());

    testing_support::writeFile(bin / "ollama", "#!/bin/sh\n");
    std::filesystem::permissions(bin / "ollama", std::filesystem::perms::owner_all);
    store().setPage(SidebarPage::home); // the page is made again when it is shown again
    settle();
    EXPECT_FALSE(page().ollamaButton()->isHidden());
}

TEST_F(ModelsPage, LanguagePresetsAndOllamaSetTheEndpointAndEmptyTheKey) {
    ModelsView& view = page();
    QMenu* menu = view.languagePresetButton()->menu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions())
        items.append(action->text());
    EXPECT_EQ(items,
              (QStringList{"OpenAI", "Claude", "Gemini", "Groq", "Ollama (local)", "LM Studio (local)"}));

    type(*view.rewriteModel(), QStringLiteral("my-model"));
    type(*view.rewriteKey(), QStringLiteral("secret"));
    menu->actions().at(4)->trigger();
    settle();
    EXPECT_EQ(store().library().settings.rewriteEndpoint, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(view.rewriteModel()->text(), QString())
        << "a preset empties the model, even for a local server";
    EXPECT_EQ(view.rewriteKey()->text(), QString());

    type(*view.rewriteKey(), QStringLiteral("secret"));
    view.ollamaButton()->click();
    settle();
    EXPECT_EQ(store().library().settings.rewriteModel, "qwen3:8b");
    EXPECT_EQ(view.rewriteModel()->text(), QStringLiteral("qwen3:8b"));
    EXPECT_EQ(view.rewriteKey()->text(), QString());
}

TEST_F(ModelsPage, SaveProvidersSavesTheLibraryBeforeTheKeysAreChecked) {
    ModelsView& view = page();
    edit([](AppSettings& settings) {
        settings.speechProvider = "local";
        settings.speechEndpoint = "";
    });
    store().setSpeechKey("sk-kept-out");
    const std::size_t items = doubles->secrets->itemCount();
    view.saveButton()->click();
    settle();
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_EQ(savedLibrary()->settings.speechEndpoint, "");
    EXPECT_EQ(store().error(), std::string(ProviderHTTP::kEndpointRefused));
    EXPECT_EQ(doubles->secrets->itemCount(), items) << "no key saved";

    // A failed save keeps the edit; the keys are still checked.
    breakSaving();
    edit([](AppSettings& settings) {
        settings.speechEndpoint = "https://api.openai.com/v1/audio/transcriptions";
    });
    view.saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().library().settings.speechEndpoint, "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(store().status(), "Speech API key saved in keyring; no language API key entered");
    EXPECT_NE(std::ranges::find(store().errorEvents(), std::string(kSaveFailure), &AppIssue::message),
              store().errorEvents().end());
    restoreSaving();
    EXPECT_EQ(savedLibrary()->settings.speechEndpoint, "");
}

// A file picked for the local route is on disk at once, so the next start still has it; cancelling saves
// nothing, and typing alone still waits for Save providers.
TEST_F(ModelsPage, AFileChosenForTheLocalRouteIsSavedAtOnce) {
    ModelsView& view = page();
    const std::string program = (dir / "bin" / "whisper-cli").string();
    const std::string model = (dir / "modèles" / "ggml base.bin").string();
    doubles->fileChooser->answerOpen(program);
    view.executableField()->chooseButton()->click();
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_EQ(savedLibrary()->settings.localExecutable, program);
    doubles->fileChooser->answerOpen(model);
    view.modelField()->chooseButton()->click();
    EXPECT_EQ(savedLibrary()->settings.localModel, model);

    type(*view.modelField()->field(), QStringLiteral("/typed/ggml.bin"));
    doubles->fileChooser->answerOpen(std::nullopt);
    view.executableField()->chooseButton()->click();
    EXPECT_EQ(store().library().settings.localModel, "/typed/ggml.bin");
    EXPECT_EQ(savedLibrary()->settings.localModel, model);
}

// The page is built once: a store change (ten a second while recording) leaves the focused field, its text
// and cursor alone.
TEST_F(ModelsPage, TypingSurvivesTheStoresChanges) {
    ModelsView& view = page();
    application->window().show();
    view.cloudSegment()->click();
    settle();
    QLineEdit* field = view.speechModel();
    field->setFocus();
    type(*field, QStringLiteral("whisper-large"));
    field->setCursorPosition(3);
    for (int i = 0; i < 5; ++i) {
        store().setRecordingSeconds(i);
        settle();
    }
    EXPECT_EQ(view.speechModel(), field);
    EXPECT_EQ(&page(), &view);
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(field->text(), QStringLiteral("whisper-large"));
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(ModelsPage, TabReachesEveryControlInReadingOrderAndEachIsNamed) {
    ModelsView& view = page();
    application->window().show();
    settle();
    expectReadingOrderAndNames(view);
    view.cloudSegment()->click();
    settle();
    expectReadingOrderAndNames(view);
}

} // namespace
} // namespace vellorquin::ui
