#include "app/transcription/transcription_service.h"
#include "app/ui/pages/error_log_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/settings/models_page_fixture.h"

#include <QDialog>
#include <QLabel>

namespace vellorquin::ui {
namespace {

// A fresh install has no model for the local route. The first-run guide and the route's failure both lead to
// the Models library, where the recommended model downloads; the next dictation uses it.
class FirstRun : public ModelsPageTest {
protected:
    WelcomeGuideView* guide() {
        QDialog* sheet = application->window().welcomeSheet();
        return sheet ? sheet->findChild<WelcomeGuideView*>() : nullptr;
    }
};

TEST_F(FirstRun, TheGuideDownloadsTheRecommendedModelAndTheFirstDictationUsesIt) {
    start(false);
    ASSERT_NE(guide(), nullptr);
    EXPECT_TRUE(store().library().settings.localModel.empty());
    ASSERT_NE(guide()->downloadModelButton(), nullptr);
    EXPECT_TRUE(guide()->contentTexts().contains(QStringLiteral(
        "Local transcription needs a speech model before your first dictation. The recommended one "
        "is Base · lightweight (220 KB); Models library offers the others.")));

    guide()->downloadModelButton()->click();
    settle();
    EXPECT_EQ(guide(), nullptr) << "the guide is done";
    EXPECT_TRUE(platform::UserDefaults().flag("didCompleteWelcomeGuideV1"));
    EXPECT_EQ(store().page(), SidebarPage::models);
    EXPECT_EQ(downloads().activeModelID(), "base");
    EXPECT_TRUE(page().downloads()->progressBar()->isVisibleTo(&page()));
    ASSERT_TRUE(finishDownload());

    const std::string installed = (models() / "ggml-base.bin").string();
    EXPECT_EQ(store().library().settings.localModel, installed);
    EXPECT_EQ(savedLibrary()->settings.localModel, installed);
    EXPECT_EQ(row("base").use->text(), QStringLiteral("Selected"));
    EXPECT_EQ(page().modelStatus()->text(), QStringLiteral("Model file found · validated when transcribing"));

    doubles->recorder->recordingFile = dir / "dictation.wav";
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    const ProcessingJob& job = doubles->processing.jobs()[0];
    EXPECT_EQ(job.settings.speechProvider, "local");
    EXPECT_EQ(job.settings.localModel, installed);
    EXPECT_TRUE(TranscriptionService::isUsableModel(job.settings.localModel));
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
    store().updateLibrary([](LibraryState& library) { library.settings.speechProvider = "cloud"; });
    settle();
    EXPECT_EQ(guide()->downloadModelButton(), nullptr);
}

TEST_F(FirstRun, TheMissingModelFailureLeadsToTheModelsLibrary) {
    start();
    store().setError(std::string(TranscriptionService::kModelUnusable) +
                     " Recording saved for retry: /tmp/recording.wav");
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
    EXPECT_NE(dynamic_cast<ModelsView*>(application->window().pageWidget()), nullptr);
}

} // namespace
} // namespace vellorquin::ui
