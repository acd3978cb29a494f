#include "app/meetings/hub_diarization_model_service.h"
#include "app/ui/settings/diarization_models_view.h"
#include "app/ui/settings/models_page_fixture.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "testing/doubles/tiny_speaker_models.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using doubles::FakeDiarizationModels;

class SpeakerModels : public PageTest {
protected:
    DiarizationModelsView& card() { return *show<ModelsView>(SidebarPage::models).speakerModels(); }
    FakeDiarizationModels& models() { return *doubles->diarizationModels; }
    bool shown(QWidget* widget) { return widget->isVisibleTo(&card()); }

    void answerRemoval(bool confirm) {
        card().removeButton()->click();
        QMessageBox* confirmation = card().removeConfirmation();
        ASSERT_NE(confirmation, nullptr);
        EXPECT_EQ(confirmation->text(), QStringLiteral("Remove the downloaded speaker models?"));
        EXPECT_EQ(confirmation->informativeText(),
                  QStringLiteral("Transcript text and existing speaker labels are kept. You can download the "
                                 "models again."));
        EXPECT_EQ(confirmation->defaultButton(), confirmation->button(QMessageBox::Cancel));
        EXPECT_EQ(confirmation->escapeButton(), confirmation->button(QMessageBox::Cancel));
        if (!confirm) {
            confirmation->reject();
        } else {
            for (QAbstractButton* button : confirmation->buttons())
                if (confirmation->buttonRole(button) == QMessageBox::DestructiveRole)
                    button->click();
        }
        settle();
        EXPECT_EQ(card().removeConfirmation(), nullptr);
    }
};

TEST_F(SpeakerModels, InstallsCancelsAndReinstallsThroughTheService) {
    start();
    EXPECT_EQ(card().statusLine()->text(), QString::fromUtf8(FakeDiarizationModels::kInitialStatus));
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Download speaker models"));
    EXPECT_FALSE(shown(card().removeButton()));
    EXPECT_FALSE(shown(card().progressBar()));
    EXPECT_FALSE(shown(card().cancelButton()));

    card().installButton()->click();
    settle();
    EXPECT_EQ(models().installs, 1);
    EXPECT_TRUE(shown(card().progressBar()));
    EXPECT_TRUE(shown(card().cancelButton()));
    EXPECT_FALSE(shown(card().installRow()));
    EXPECT_EQ(card().statusLine()->text(), QString::fromUtf8(FakeDiarizationModels::kDownloadingStatus));
    models().reportProgress(0.4);
    settle();
    EXPECT_EQ(card().progressBar()->value(), 400);
    card().cancelButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !models().isDownloading(); }));
    settle();
    EXPECT_EQ(card().statusLine()->text(), QStringLiteral("Speaker model download cancelled."));
    EXPECT_TRUE(shown(card().installRow()));
    EXPECT_FALSE(shown(card().progressBar()));

    card().installButton()->click();
    settle();
    models().finishInstall();
    ASSERT_TRUE(settleUntil([&] { return models().isInstalled(); }));
    settle();
    EXPECT_EQ(card().statusLine()->text(), QString::fromUtf8(FakeDiarizationModels::kReadyStatus));
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Reinstall verified speaker models"));
    EXPECT_TRUE(shown(card().removeButton()));

    // Reinstalling starts a new install; the row gives way to the bar until it ends.
    card().installButton()->click();
    settle();
    EXPECT_EQ(models().installs, 3);
    EXPECT_FALSE(shown(card().installRow()));
    models().failInstall("Speaker model SHA256 verification failed: LICENSE");
    ASSERT_TRUE(settleUntil([&] { return !models().isDownloading(); }));
    settle();
    EXPECT_EQ(card().statusLine()->text(),
              QStringLiteral("Speaker model SHA256 verification failed: LICENSE"));
    EXPECT_TRUE(shown(card().installRow()));
}

TEST_F(SpeakerModels, TheSwitchSavesAtOnceAndStartsNoDownload) {
    start();
    card().separationToggle()->click();
    settle();
    EXPECT_TRUE(store().library().settings.enableSpeakerSeparation);
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_TRUE(savedLibrary()->settings.enableSpeakerSeparation);
    EXPECT_EQ(models().installs, 0);

    // A failed save keeps the switch on in memory and says why.
    breakSaving();
    card().separationToggle()->click();
    finishSaves();
    EXPECT_FALSE(store().library().settings.enableSpeakerSeparation);
    EXPECT_EQ(store().error(), std::string(kSaveFailure));
    restoreSaving();
    EXPECT_TRUE(savedLibrary()->settings.enableSpeakerSeparation);
}

TEST_F(SpeakerModels, RemovingTheModelsTurnsSeparationOffAndSavesIt) {
    start();
    models().installed = true;
    store().updateLibrary([](LibraryState& library) { library.settings.enableSpeakerSeparation = true; });
    saveNow();
    store().objectWillChange();
    settle();

    answerRemoval(false);
    EXPECT_EQ(models().removals, 0);
    EXPECT_TRUE(savedLibrary()->settings.enableSpeakerSeparation);

    models().removeFailure = "Could not remove the speaker models: Permission denied";
    answerRemoval(true);
    EXPECT_EQ(store().error(), "Could not remove the speaker models: Permission denied");
    EXPECT_TRUE(store().library().settings.enableSpeakerSeparation);

    models().removeFailure.reset();
    answerRemoval(true);
    EXPECT_EQ(models().removals, 1);
    EXPECT_FALSE(card().separationToggle()->isChecked());
    EXPECT_FALSE(savedLibrary()->settings.enableSpeakerSeparation);
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Download speaker models"));
}

TEST_F(SpeakerModels, ACaptureDisablesTheSwitchAndTheInstallRowButNotCancel) {
    start();
    card().installButton()->click();
    settle();
    doubles->recorder->recordingFile = dir / "meeting.wav";
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    EXPECT_FALSE(card().separationToggle()->isEnabled());
    EXPECT_TRUE(card().cancelButton()->isEnabled());
    card().cancelButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !models().isDownloading(); }));
    settle();
    EXPECT_TRUE(shown(card().installRow()));
    EXPECT_FALSE(card().installRow()->isEnabled());
    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    EXPECT_TRUE(card().installRow()->isEnabled());
    EXPECT_TRUE(card().separationToggle()->isEnabled());
}

// A system that cannot label speakers answers the install with its reason and stays idle.
TEST_F(SpeakerModels, ARefusedInstallOnlyShowsItsReason) {
    start();
    models().refusal = "Speaker labels are not available in this version of Lumaret.";
    card().installButton()->click();
    settle();
    EXPECT_EQ(card().statusLine()->text(),
              QStringLiteral("Speaker labels are not available in this version of Lumaret."));
    EXPECT_TRUE(shown(card().installRow()));
    EXPECT_FALSE(shown(card().progressBar()));
    EXPECT_FALSE(models().isDownloading());
}

// A build whose catalogue names no speaker models offers no download beside the status that says so.
TEST_F(SpeakerModels, WithoutPublishedModelsTheDownloadIsNotOffered) {
    realServices = [this](AppStore::Services& services) {
        services.makeDiarizationModels = [this](const FolderInLibrary& directory) {
            return std::unique_ptr<DiarizationModelService>(
                std::make_unique<HubDiarizationModelService>(queue, directory, SpeakerModelCatalogue{}));
        };
    };
    start();
    EXPECT_EQ(
        card().statusLine()->text(),
        QStringLiteral("Offline speaker models are not available for download in this version of Lumaret."));
    EXPECT_TRUE(shown(card().installButton()));
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Download speaker models"));
    EXPECT_FALSE(card().installButton()->isEnabled());
    EXPECT_TRUE(card().separationToggle()->isEnabled());
}

// The card over the real installer, which fetches the tiny speaker models from a model hub on 127.0.0.1.
class SpeakerModelsFromTheHub : public ModelHubHolder, public PageTest {
protected:
    static constexpr const char* kRevision = "fedcba9876543210fedcba9876543210fedcba98";
    static constexpr const char* kHeldFile = "Segmentation.mlmodelc/model.onnx";
    static constexpr int kTransferLimit = 60'000; // only catches hangs on a loaded machine

    SpeakerModelsFromTheHub() {
        catalogue = doubles::publishTinySpeakerModels(hub, kRevision, &contents);
        serving = hub.start();
        realServices = [this](AppStore::Services& services) {
            services.makeDiarizationModels = [this](const FolderInLibrary& directory) {
                return std::unique_ptr<DiarizationModelService>(
                    std::make_unique<HubDiarizationModelService>(queue, directory, catalogue));
            };
        };
    }
    ~SpeakerModelsFromTheHub() override {
        hub.server().release();
        if (application)
            settleUntil([this] { return !store().diarizationModels().isDownloading(); }, kTransferLimit);
    }

    DiarizationModelsView& card() { return *show<ModelsView>(SidebarPage::models).speakerModels(); }
    bool shown(QWidget* widget) { return widget->isVisibleTo(&card()); }
    std::filesystem::path installed() const { return library() / "Models" / "Diarization"; }

    SpeakerModelCatalogue catalogue;
    std::map<std::string, std::string> contents;

private:
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
};

TEST_F(SpeakerModelsFromTheHub, InstallsWithProgressAndKeepsTheSetWhenAFileIsWrong) {
    start();
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Download speaker models"));
    EXPECT_FALSE(store().diarizationModels().isInstalled());

    hub.holdHalfway(kHeldFile, contents.at(kHeldFile));
    card().installButton()->click();
    ASSERT_TRUE(settleUntil(
        [this] {
            QProgressBar* bar = card().progressBar();
            return shown(bar) && bar->value() > bar->minimum() && bar->value() < bar->maximum() &&
                   card().statusLine()->text().contains(QString::fromUtf8(kHeldFile));
        },
        kTransferLimit));
    EXPECT_EQ(card().statusLine()->text(), QStringLiteral("Downloading speaker models: ") +
                                               QString::fromUtf8(kHeldFile) + QStringLiteral("…"));
    EXPECT_TRUE(shown(card().cancelButton()));
    EXPECT_FALSE(shown(card().installRow()));
    EXPECT_FALSE(std::filesystem::exists(installed())) << "nothing is installed before every file is checked";

    hub.server().release();
    ASSERT_TRUE(settleUntil([this] { return !store().diarizationModels().isDownloading(); }, kTransferLimit));
    settle();
    EXPECT_EQ(card().statusLine()->text(), QStringLiteral("Offline speaker models are verified and ready."));
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Reinstall verified speaker models"));
    EXPECT_TRUE(shown(card().removeButton()));
    EXPECT_FALSE(shown(card().progressBar()));
    for (const auto& [path, content] : contents)
        EXPECT_EQ(testing_support::readFile(installed() / path), content) << path;

    // A reinstall that meets a file of the right size with other content keeps the installed set.
    std::string altered = contents.at("plda-parameters.json");
    altered.back() = altered.back() == ' ' ? '\n' : ' ';
    hub.script("plda-parameters.json", [altered](const httplib::Request&, httplib::Response& response) {
        response.set_content(altered, "application/octet-stream");
    });
    card().installButton()->click();
    ASSERT_TRUE(settleUntil([this] { return !store().diarizationModels().isDownloading(); }, kTransferLimit));
    settle();
    EXPECT_EQ(card().statusLine()->text(),
              QStringLiteral("Speaker model SHA256 verification failed: plda-parameters.json"));
    EXPECT_TRUE(store().diarizationModels().isInstalled());
    EXPECT_EQ(card().installButton()->text(), QStringLiteral("Reinstall verified speaker models"));
    EXPECT_TRUE(shown(card().installRow()));
    for (const auto& [path, content] : contents)
        EXPECT_EQ(testing_support::readFile(installed() / path), content) << path;
    EXPECT_EQ(testing_support::entryCount(installed().parent_path()), 1u) << "no staging folder is left";
}

} // namespace
} // namespace vellorquin::ui
