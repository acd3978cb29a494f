#include "app/dictation/dictation_test_support.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/pages/error_log_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/settings/models_page_fixture.h"
#include "app/ui/shell/path_field.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace vellorquin::ui {
namespace {

// A fresh install has no model for the local route. The first-run guide and the route's failure both lead to
// the Models library, where the recommended model downloads; the next dictation runs the local tool with it.
// The dictations take the application's own road: a spoken recording, the stand-in whisper-cli bundled in
// the resources folder, the history and the paste.
class FirstRun : public ModelsPageTest {
protected:
    static void SetUpTestSuite() {
        media_ = std::make_unique<testing_support::TempDir>();
        speech_ = test_media::speak(*media_ / "speech.wav", "Hello from Lumaret.");
    }
    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        const auto bin = dir / "resources" / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::rename(dictation_test::fakeWhisperCli(bin), bin / "whisper-cli");
        testing_support::writeFile(bin / "reply.json", dictation_test::whisperReply("Hello from Lumaret."));
        ownProcessing = true;
    }

    WelcomeGuideView* guide() {
        QDialog* sheet = application->window().welcomeSheet();
        return sheet ? sheet->findChild<WelcomeGuideView*>() : nullptr;
    }

    // One dictation from the Lumaret window's point of view: start, stop, and wait until it is handled.
    void dictate() {
        doubles->recorder->source = speech_;
        doubles->recorder->recordingFile = dir / "dictation.wav";
        store().toggleRecording();
        ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
        store().toggleRecording();
        ASSERT_TRUE(settleUntil([&] { return !store().busy(); }, kTransferLimit));
    }
    // The model file each run of the local tool was given.
    std::vector<std::string> modelsUsed() const {
        std::vector<std::string> used;
        for (const auto& call : dictation_test::whisperCalls(dir / "resources" / "bin"))
            used.push_back(dictation_test::argumentAfter(call, "-m"));
        return used;
    }

    static std::unique_ptr<testing_support::TempDir> media_;
    static std::filesystem::path speech_;
};

std::unique_ptr<testing_support::TempDir> FirstRun::media_;
std::filesystem::path FirstRun::speech_;

TEST_F(FirstRun, TheGuideDownloadsTheRecommendedModelAndTheFirstDictationUsesIt) {
    start(false);
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(store().library().settings.localExecutable,
              (dir / "resources" / "bin" / "whisper-cli").string());
    EXPECT_TRUE(store().library().settings.localModel.empty());
    ASSERT_NE(guide()->downloadModelButton(), nullptr);
    EXPECT_TRUE(guide()->contentTexts().contains(QStringLiteral(
        "Local transcription needs a speech model before your first dictation. The recommended one "
        "is Base · lightweight (220 KB); Models library offers the others.")));

    holdHalfway("base"); // so that the page is seen with the transfer running
    guide()->downloadModelButton()->click();
    settle();
    EXPECT_EQ(guide(), nullptr) << "the guide is done";
    EXPECT_TRUE(platform::UserDefaults().flag("didCompleteWelcomeGuideV1"));
    EXPECT_EQ(store().page(), SidebarPage::models);
    EXPECT_EQ(downloads().activeModelID(), "base");
    ASSERT_TRUE(barMidway());
    hub.server().release();
    ASSERT_TRUE(finishDownload());

    const std::string installed = (models() / "ggml-base.bin").string();
    EXPECT_EQ(store().library().settings.localModel, installed);
    EXPECT_EQ(savedLibrary()->settings.localModel, installed);
    EXPECT_EQ(row("base").use->text(), QStringLiteral("Selected"));
    EXPECT_EQ(page().modelStatus()->text(), QStringLiteral("Model file found · validated when transcribing"));

    dictate();
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_EQ(modelsUsed(), std::vector<std::string>{installed});
    ASSERT_EQ(store().library().history.size(), 1u);
    EXPECT_EQ(store().library().history[0].text, "Hello from Lumaret.");
}

// Offline, the guide's download fails; under its row the failure tells how to use a model file the user
// already has, until one is chosen there.
TEST_F(FirstRun, AFailedDownloadFromTheGuidePointsToAModelFileAlreadyOnTheComputer) {
    start(false);
    ASSERT_NE(guide(), nullptr);
    ASSERT_NE(guide()->downloadModelButton(), nullptr);
    // The connection ends before a byte of the model arrives.
    hub.script(model("base").filename, [&](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(contents["base"].size(), "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink&) { return false; });
    });
    guide()->downloadModelButton()->click();
    settle();
    ASSERT_TRUE(finishDownload());
    ASSERT_TRUE(downloads().failure().has_value());
    const std::string hint = "To use a GGML model file already on this computer, click Choose… next to GGML "
                             "model file above.";
    EXPECT_TRUE(row("base").failure->isVisibleTo(&page()));
    EXPECT_EQ(row("base").failureText->text().toStdString(), downloads().failure()->message + " " + hint);
    EXPECT_EQ(page().modelField()->chooseButton()->text().toStdString(), "Choose…");
    EXPECT_EQ(page().modelField()->field()->placeholderText(), QStringLiteral("GGML model file"));

    const std::filesystem::path own = dir / "own-model.bin";
    testing_support::writeFile(own, "model");
    doubles->fileChooser->answerOpen(own);
    page().modelField()->chooseButton()->click();
    settle();
    EXPECT_EQ(store().library().settings.localModel, own.string());
    EXPECT_EQ(row("base").failureText->text().toStdString(), downloads().failure()->message)
        << "no hint once a model is chosen";
}

// Without the guide, the first dictation fails for want of a model; its entry on the Errors page leads to the
// Models library, and the dictation after the download uses the model.
TEST_F(FirstRun, TheMissingModelFailureLeadsToTheModelsLibrary) {
    start(false);
    ASSERT_NE(guide(), nullptr);
    guide()->skipButton()->click();
    settle();
    dictate();
    ASSERT_TRUE(store().error().has_value());
    EXPECT_TRUE(store().error()->starts_with(TranscriptionService::kModelUnusable)) << *store().error();
    EXPECT_TRUE(modelsUsed().empty());
    store().setError("Microphone access is off.");

    ErrorLogView& errors = show<ErrorLogView>(SidebarPage::errors);
    const std::vector<QPushButton*> buttons = errors.openModelsButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], nullptr) << "other failures offer no way there";
    ASSERT_NE(buttons[1], nullptr);
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Open Models library"));
    buttons[1]->click();
    settle();
    EXPECT_EQ(store().page(), SidebarPage::models);
    download("base");

    dictate();
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_EQ(modelsUsed(), std::vector<std::string>{(models() / "ggml-base.bin").string()});
}

TEST_F(FirstRun, TheGuideOffersNoModelWhenTheRouteHasOne) {
    testing_support::writeFile(dir / "own-model.bin", "model");
    start();
    store().updateLibrary(
        [&](LibraryState& library) { library.settings.localModel = (dir / "own-model.bin").string(); });
    saveNow();
    restart();
    store().setShowingWelcome(true);
    settle();
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(guide()->downloadModelButton(), nullptr);

    store().updateLibrary([](LibraryState& library) {
        library.settings.localModel.clear();
        library.settings.speechProvider = "cloud";
    });
    settle();
    EXPECT_EQ(guide()->downloadModelButton(), nullptr) << "the cloud route needs no model";
}

} // namespace
} // namespace vellorquin::ui
