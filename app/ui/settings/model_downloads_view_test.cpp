#include "app/library/provider_error.h"
#include "app/transcription/local_whisper_live_service.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/settings/models_page_fixture.h"
#include "app/ui/shell/ui_style.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <filesystem>

namespace vellorquin::ui {
namespace {

void writeProgram(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    testing_support::writeFile(file, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

class ModelDownloads : public ModelsPageTest {
protected:
    // The bundled tool, so that the local route gets as far as the model.
    void SetUp() override { writeProgram(dir / "resources" / "bin" / "whisper-cli"); }

    void confirmRemoval(const std::string& id) {
        row(id).remove->click();
        QMessageBox* confirmation = page().downloads()->removeConfirmation();
        ASSERT_NE(confirmation, nullptr);
        for (QAbstractButton* button : confirmation->buttons())
            if (confirmation->buttonRole(button) == QMessageBox::DestructiveRole)
                button->click();
        settle();
    }

    // A click of the left button at `point` of the window, on whatever lies there, as the user's mouse makes
    // it.
    static void clickAt(QWidget& window, QPoint point) {
        QWidget* target = window.childAt(point);
        ASSERT_NE(target, nullptr);
        // The press gives the control the focus, which Qt does only for events that come from the display.
        if (target->isEnabled() && (target->focusPolicy() & Qt::ClickFocus))
            target->setFocus(Qt::MouseFocusReason);
        const QPoint local = target->mapFrom(&window, point);
        const QPoint global = window.mapToGlobal(point);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

// From nothing installed to a model in use and back, through the page.
TEST_F(ModelDownloads, DownloadsUsesAndRemovesAModelFromTheHub) {
    // The bundled live worker, so that a usable model is kept warm (by the doubles' resident workers).
    writeProgram(dir / "resources" / "bin" / "vellorquin-live");
    start();
    store().updateLibrary([](LibraryState& library) {
        library.settings.warmLocalWhisper = true;
        library.settings.fastDictationEngine = "local";
    });
    saveNow();
    ASSERT_TRUE(settleUntil([&] { return !downloads().isChecking(); }));
    ModelsView* view = &page();
    for (const ModelDownloadsView::Row& shown : view->downloads()->rows()) {
        EXPECT_TRUE(shown.download->isVisibleTo(view)) << shown.model.id;
        EXPECT_TRUE(shown.download->isEnabled()) << shown.model.id;
        EXPECT_FALSE(shown.use->isVisibleTo(view));
        EXPECT_FALSE(shown.remove->isVisibleTo(view));
    }
    EXPECT_EQ(view->downloads()->statusLine()->text(), QStringLiteral("Choose a model to download."));
    EXPECT_FALSE(view->downloads()->progressBar()->isVisibleTo(view));
    EXPECT_FALSE(view->downloads()->cancelButton()->isVisibleTo(view));
    EXPECT_EQ(view->modelStatus()->text(), QStringLiteral("Choose a downloaded GGML model"));

    // A first model: with no usable model chosen, the download becomes the local model.
    download("tiny");
    const std::string tinyPath = (models() / "ggml-tiny.bin").string();
    EXPECT_EQ(store().library().settings.localModel, tinyPath);
    EXPECT_EQ(savedLibrary()->settings.localModel, tinyPath);
    EXPECT_EQ(row("tiny").use->text(), QStringLiteral("Selected"));
    EXPECT_EQ(page().downloads()->statusLine()->text(), QStringLiteral("Tiny · fastest is ready."));
    EXPECT_EQ(page().modelStatus()->text(), QStringLiteral("Model file found · validated when transcribing"));

    // A transfer held halfway: every Download and Remove… waits, the bar is between empty and full.
    holdHalfway("base");
    row("base").download->click();
    ASSERT_TRUE(barMidway());
    view = &page();
    for (const ModelDownloadsView::Row& shown : view->downloads()->rows()) {
        EXPECT_FALSE(shown.download->isEnabled()) << shown.model.id;
        EXPECT_FALSE(shown.remove->isEnabled()) << shown.model.id;
    }
    EXPECT_TRUE(row("tiny").use->isEnabled());
    EXPECT_TRUE(view->downloads()->cancelButton()->isVisibleTo(view));
    EXPECT_EQ(view->downloads()->statusLine()->text(), QStringLiteral("Downloading Base · lightweight…"));
    const platform::TaskHandle<void> transfer = downloads().task();
    const int shownValue = view->downloads()->progressBar()->value();

    // Another page and back: the page shows the same transfer where it is.
    store().setPage(SidebarPage::home);
    settle();
    view = &page();
    EXPECT_TRUE(downloads().task() == transfer);
    EXPECT_TRUE(view->downloads()->progressBar()->isVisibleTo(view));
    EXPECT_EQ(view->downloads()->progressBar()->value(), shownValue);
    EXPECT_FALSE(row("small").download->isEnabled());

    view->downloads()->cancelButton()->click();
    ASSERT_TRUE(finishDownload());
    EXPECT_EQ(page().downloads()->statusLine()->text(), QStringLiteral("Download cancelled."));
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-base.bin"));
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_FALSE(page().downloads()->progressBar()->isVisibleTo(&page()));
    EXPECT_TRUE(row("base").download->isEnabled());
    EXPECT_FALSE(row("base").failure->isVisibleTo(&page())) << "a cancellation is no failure";
    EXPECT_TRUE(store().errorEvents().empty());

    // The whole transfer; "Use model" chooses it, saves and loads it.
    download("base");
    const std::string basePath = (models() / "ggml-base.bin").string();
    EXPECT_EQ(testing_support::readFile(basePath), contents["base"]);
    EXPECT_EQ(store().library().settings.localModel, tinyPath) << "a usable choice is kept";
    EXPECT_EQ(row("base").use->text(), QStringLiteral("Use model"));
    row("base").use->click();
    settle();
    EXPECT_EQ(store().library().settings.localModel, basePath);
    EXPECT_EQ(savedLibrary()->settings.localModel, basePath);
    EXPECT_EQ(row("base").use->text(), QStringLiteral("Selected"));
    EXPECT_EQ(row("tiny").use->text(), QStringLiteral("Use model"));
    ASSERT_TRUE(settleUntil([&] {
        return store().localWhisper().state() == LocalWhisperLiveService::kReady &&
               doubles->workers.made().back().model == basePath;
    }));

    // Removing the selected model: the file, the setting and the resident recogniser go.
    confirmRemoval("base");
    EXPECT_FALSE(std::filesystem::exists(basePath));
    EXPECT_TRUE(store().library().settings.localModel.empty());
    EXPECT_TRUE(savedLibrary()->settings.localModel.empty());
    EXPECT_EQ(store().localWhisper().state(), LocalWhisperLiveService::kReleased);
    EXPECT_TRUE(row("base").download->isVisibleTo(&page()));
    EXPECT_EQ(page().modelStatus()->text(), QStringLiteral("Choose a downloaded GGML model"));

    // Removing a model that is not selected saves nothing.
    store().updateLibrary(
        [&](LibraryState& library) { library.settings.localModel = "/elsewhere/model.bin"; });
    confirmRemoval("tiny");
    EXPECT_FALSE(std::filesystem::exists(tinyPath));
    EXPECT_EQ(store().library().settings.localModel, "/elsewhere/model.bin");
    EXPECT_TRUE(savedLibrary()->settings.localModel.empty());
}

// Clicking Download leaves the page still under the pointer: the button, which waits while its model
// downloads, hands the focus on without the page scrolling to where the focus went, and every row keeps its
// place. The second click of a double click lands on the same waiting button and starts no second download.
TEST_F(ModelDownloads, ClickingDownloadKeepsThePageStillAndASecondClickStartsNothing) {
    start();
    application->showWindow();
    ASSERT_TRUE(settleUntil([&] { return !downloads().isChecking(); }));
    QWidget& window = application->window();
    const LocalModelDescriptor& wanted = catalog[1];
    // The height in the window of every row's Download.
    const auto places = [&] {
        std::vector<int> tops;
        for (const ModelDownloadsView::Row& shown : page().downloads()->rows())
            tops.push_back(shown.download->mapTo(&window, QPoint(0, 0)).y());
        return tops;
    };
    QPushButton* clicked = row(wanted.id).download;
    const QPoint pointer = clicked->mapTo(&window, clicked->rect().center());
    ASSERT_EQ(window.childAt(pointer), clicked) << "the row is in view";
    const std::vector<int> before = places();

    holdHalfway(wanted.id);
    clickAt(window, pointer);
    ASSERT_TRUE(barMidway());
    EXPECT_EQ(places(), before);
    EXPECT_EQ(window.childAt(pointer), clicked);
    EXPECT_FALSE(clicked->isEnabled());

    clickAt(window, pointer);
    settle();
    EXPECT_EQ(downloads().activeModelID(), wanted.id);
    hub.server().release();
    ASSERT_TRUE(finishDownload());
    const auto transfers = hub.seen("/" + std::string(kRepository) + "/resolve/");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_TRUE(transfers[0].path.ends_with("/" + wanted.filename)) << transfers[0].path;
    EXPECT_EQ(downloads().installed().size(), 1u);
}

// What goes from the section while the pointer is over it leaves its place empty: a click on Download below
// another row's failure (whose message then goes), and a click on "Cancel download" (which goes with the
// bar), move nothing under the pointer. Once the pointer leaves, the section closes up.
TEST_F(ModelDownloads, RowsStayUnderThePointerUntilItLeaves) {
    start();
    application->showWindow();
    ASSERT_TRUE(settleUntil([&] { return !downloads().isChecking(); }));
    QWidget& window = application->window();
    ModelDownloadsView& section = *page().downloads();
    // Where every row, the status line and the page's last control are in the window.
    const auto places = [&] {
        std::vector<int> tops;
        for (const ModelDownloadsView::Row& shown : section.rows())
            tops.push_back(shown.download->mapTo(&window, QPoint(0, 0)).y());
        tops.push_back(section.statusLine()->mapTo(&window, QPoint(0, 0)).y());
        tops.push_back(page().saveButton()->mapTo(&window, QPoint(0, 0)).y());
        return tops;
    };
    const auto pointAt = [&](QPoint point) {
        QCursor::setPos(window.mapToGlobal(point));
        settle();
    };

    hub.script(catalog[0].filename, [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
    row(catalog[0].id).download->click();
    ASSERT_TRUE(finishDownload());
    ASSERT_TRUE(row(catalog[0].id).failure->isVisibleTo(&section));

    QPushButton* clicked = row(catalog[1].id).download;
    const QPoint onDownload = clicked->mapTo(&window, clicked->rect().center());
    pointAt(onDownload);
    ASSERT_TRUE(section.underMouse());
    ASSERT_EQ(window.childAt(onDownload), clicked) << "the row is in view";
    const std::vector<int> idle = places();
    holdHalfway(catalog[1].id);
    clickAt(window, onDownload);
    ASSERT_TRUE(barMidway());
    EXPECT_FALSE(row(catalog[0].id).failure->isVisibleTo(&section)) << "the failure's message went";
    std::vector<int> downloading = places();
    EXPECT_TRUE(std::equal(idle.begin(), idle.end() - 2, downloading.begin())) << "no row moved";
    EXPECT_EQ(window.childAt(onDownload), clicked);

    QPushButton* cancel = section.cancelButton();
    // The page scrolled to show it, as a user who scrolls down to it does.
    QWidget* scroller = cancel->parentWidget();
    while (scroller && !qobject_cast<QScrollArea*>(scroller))
        scroller = scroller->parentWidget();
    ASSERT_NE(scroller, nullptr);
    qobject_cast<QScrollArea*>(scroller)->ensureWidgetVisible(cancel);
    settle();
    const QPoint onCancel = cancel->mapTo(&window, cancel->rect().center());
    pointAt(onCancel);
    ASSERT_EQ(window.childAt(onCancel), cancel) << "Cancel download is in view";
    downloading = places();
    clickAt(window, onCancel);
    hub.server().release();
    ASSERT_TRUE(finishDownload());
    EXPECT_EQ(section.statusLine()->text(), QStringLiteral("Download cancelled."));
    EXPECT_FALSE(cancel->isVisibleTo(&section));
    EXPECT_EQ(places(), downloading) << "nothing moved under the pointer";

    // Into the page's margin beside the section.
    pointAt(QPoint(section.mapTo(&window, QPoint(0, 0)).x() - 14, onCancel.y()));
    ASSERT_FALSE(section.underMouse());
    const std::vector<int> closed = places();
    EXPECT_LT(closed[1], downloading[1]) << "the failure's place is given up";
    EXPECT_LT(closed[4], downloading[4]) << "the bar's and the button's places are given up";
}

TEST_F(ModelDownloads, TheConfirmationDefaultsToCancelAndADismissalKeepsTheModel) {
    start();
    download("tiny");
    row("tiny").remove->click();
    QMessageBox* confirmation = page().downloads()->removeConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Remove this downloaded model?"));
    EXPECT_EQ(
        confirmation->informativeText(),
        QStringLiteral("Only the model in Lumaret's managed model folder is removed. You can download it "
                       "again later."));
    QAbstractButton* cancel = confirmation->button(QMessageBox::Cancel);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(confirmation->defaultButton(), cancel);
    EXPECT_EQ(confirmation->escapeButton(), cancel);
    row("tiny").remove->click(); // one confirmation at a time
    EXPECT_EQ(page().downloads()->removeConfirmation(), confirmation);
    confirmation->reject();
    settle();
    EXPECT_EQ(page().downloads()->removeConfirmation(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(models() / "ggml-tiny.bin"));
    EXPECT_TRUE(downloads().installed().contains("tiny"));
}

// A download that fails says why under its own row, where the user clicked, and on the Errors page; it leaves
// no file behind and keeps the model in use.
TEST_F(ModelDownloads, AFailedDownloadKeepsTheInstalledModel) {
    start();
    download("tiny");
    const std::string tinyPath = (models() / "ggml-tiny.bin").string();
    const std::string base = contents["base"];
    std::string flipped = base;
    flipped[base.size() / 3] ^= 0x10;
    struct Case {
        const char* name;
        testing_support::FakeModelHub::Script serve;
        std::string status; // empty: the transfer's own error, whatever the transport says
    } cases[] = {
        {"server error", [](const httplib::Request&, httplib::Response& r) { r.status = 500; },
         "The model host returned an unsuccessful response."},
        {"one byte short",
         [&](const httplib::Request&, httplib::Response& r) {
             r.set_content(base.substr(1), "application/octet-stream");
         },
         "The downloaded model size does not match the publisher's metadata."},
        {"one byte more",
         [&](const httplib::Request&, httplib::Response& r) {
             r.set_content(base + "!", "application/octet-stream");
         },
         "The downloaded model size does not match the publisher's metadata."},
        {"another digest",
         [&](const httplib::Request&, httplib::Response& r) {
             r.set_content(flipped, "application/octet-stream");
         },
         "The downloaded model failed SHA256 verification. Please retry."},
        {"connection cut halfway",
         [&](const httplib::Request&, httplib::Response& r) {
             r.set_content_provider(base.size(), "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                        if (offset > 0)
                                            return false; // the server drops the connection
                                        return sink.write(base.data(), base.size() / 2);
                                    });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.script(model("base").filename, c.serve);
        row("base").download->click();
        ASSERT_TRUE(finishDownload());
        const std::string status = page().downloads()->statusLine()->text().toStdString();
        if (!c.status.empty())
            EXPECT_EQ(status, c.status);
        else
            EXPECT_FALSE(status.empty() || status.ends_with("is ready.") || status == "Download cancelled.")
                << status;
        EXPECT_FALSE(std::filesystem::exists(models() / "ggml-base.bin"));
        EXPECT_FALSE(downloads().installed().contains("base"));
        EXPECT_TRUE(temporaryFolderEmpty());
        EXPECT_EQ(testing_support::readFile(tinyPath), contents["tiny"]);
        EXPECT_EQ(store().library().settings.localModel, tinyPath);
        EXPECT_EQ(row("tiny").use->text(), QStringLiteral("Selected"));
        EXPECT_TRUE(row("base").download->isEnabled());

        EXPECT_TRUE(row("base").failure->isVisibleTo(&page()));
        EXPECT_EQ(row("base").failureText->text().toStdString(), status);
        EXPECT_EQ(row("base").failureText->palette().color(QPalette::WindowText), warningOrange());
        EXPECT_FALSE(row("tiny").failure->isVisibleTo(&page()));
        EXPECT_FALSE(page().downloads()->statusLine()->isVisibleTo(&page())) << "not said twice";
        ASSERT_FALSE(store().errorEvents().empty());
        EXPECT_EQ(store().errorEvents().back().message, "Could not download Base · lightweight. " + status);
    }

    // The next download (served as published: each script answered one request) takes the failure away.
    download("base");
    EXPECT_FALSE(row("base").failure->isVisibleTo(&page()));
    EXPECT_TRUE(page().downloads()->statusLine()->isVisibleTo(&page()));
    EXPECT_EQ(page().downloads()->statusLine()->text(), QStringLiteral("Base · lightweight is ready."));
}

// The bundled whisper-cli is found at start-up: the explanation asks for another one only when none is
// usable.
TEST_F(ModelDownloads, TheExplanationAsksForAWhisperCliOnlyWithoutAUsableOne) {
    start();
    const QString base = QStringLiteral("Downloads use the official whisper.cpp model repository, check disk "
                                        "space, and verify size and SHA256 "
                                        "before installing. Canceled downloads restart from the beginning.");
    ASSERT_EQ(store().library().settings.localExecutable,
              (dir / "resources" / "bin" / "whisper-cli").string());
    EXPECT_EQ(page().downloads()->explanation()->text(), base);
    store().updateLibrary(
        [&](LibraryState& library) { library.settings.localExecutable = (dir / "missing-cli").string(); });
    settle();
    EXPECT_EQ(page().downloads()->explanation()->text(),
              base + QStringLiteral(" A whisper-cli executable is required to use them."));
}

// Nothing can be written where the models folder should be (a plain file takes its place, which holds for
// root too): the download fails with the file system's reason and nothing is changed.
TEST_F(ModelDownloads, AnUnwritableModelsFolderFailsTheDownloadAndChangesNothing) {
    testing_support::writeFile(models(), "not a folder");
    start();
    saveNow();
    const LibraryState before = *savedLibrary();
    row("tiny").download->click();
    ASSERT_TRUE(finishDownload());
    const std::string status = page().downloads()->statusLine()->text().toStdString();
    EXPECT_NE(status.find(models().string()), std::string::npos) << status;
    EXPECT_EQ(testing_support::readFile(models()), "not a folder");
    EXPECT_TRUE(downloads().installed().empty());
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_TRUE(store().library().settings.localModel.empty());
    EXPECT_EQ(*savedLibrary(), before);
}

// The chosen model deleted by hand: after the next start the page offers its download again, the setting is
// kept as the user chose it, and the route reports the missing file when it is used.
TEST_F(ModelDownloads, ASelectedModelDeletedOutsideIsOfferedAgain) {
    start();
    download("tiny");
    const std::string tinyPath = (models() / "ggml-tiny.bin").string();
    ASSERT_EQ(savedLibrary()->settings.localModel, tinyPath);
    std::filesystem::remove(tinyPath);

    restart();
    ASSERT_TRUE(settleUntil([&] { return !downloads().isChecking(); }));
    EXPECT_TRUE(row("tiny").download->isVisibleTo(&page()));
    EXPECT_FALSE(row("tiny").use->isVisibleTo(&page()));
    EXPECT_EQ(store().library().settings.localModel, tinyPath);
    EXPECT_EQ(page().modelStatus()->text(), QStringLiteral("Choose a downloaded GGML model"));

    TranscriptionRequest request;
    request.provider = "local";
    request.localExecutable = store().library().settings.localExecutable;
    request.localModel = store().library().settings.localModel;
    request.audioPath = dir / "dictation.wav";
    try {
        TranscriptionService::transcribeDetailedBlocking(request);
        ADD_FAILURE() << "transcribed without a model";
    } catch (const ProviderError& failure) {
        EXPECT_EQ(failure.what(), TranscriptionService::kModelUnusable);
    }
}

// A removal the file system refuses (a folder stands where the model file was) says why and changes no
// setting.
TEST_F(ModelDownloads, AFailedRemovalReportsTheErrorAndKeepsTheSetting) {
    start();
    download("tiny");
    const auto tinyPath = models() / "ggml-tiny.bin";
    std::filesystem::remove(tinyPath);
    std::filesystem::create_directories(tinyPath);
    testing_support::writeFile(tinyPath / "inside", "kept");
    confirmRemoval("tiny");
    ASSERT_TRUE(store().error().has_value());
    EXPECT_NE(store().error()->find("ggml-tiny.bin"), std::string::npos) << *store().error();
    EXPECT_EQ(store().library().settings.localModel, tinyPath.string());
    EXPECT_EQ(savedLibrary()->settings.localModel, tinyPath.string());
    EXPECT_TRUE(downloads().installed().contains("tiny"));
}

TEST_F(ModelDownloads, ACaptureDisablesUseAndRemoveButNotDownload) {
    start();
    download("tiny");
    doubles->recorder->recordingFile = dir / "dictation.wav";
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    EXPECT_FALSE(row("tiny").use->isEnabled());
    EXPECT_FALSE(row("tiny").remove->isEnabled());
    EXPECT_TRUE(row("base").download->isEnabled());
    EXPECT_TRUE(page().saveButton()->isEnabled()) << "providers can be saved while recording";
    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    EXPECT_TRUE(row("tiny").use->isEnabled());
    EXPECT_TRUE(row("tiny").remove->isEnabled());
}

// Only an exact path match is the selected model.
TEST_F(ModelDownloads, OnlyTheExactPathIsSelected) {
    start();
    download("tiny");
    const std::string tinyPath = (models() / "ggml-tiny.bin").string();
    std::string upper = tinyPath;
    upper.replace(upper.find("ggml-tiny"), 9, "GGML-TINY");
    for (const std::string& other : {upper, tinyPath + "/"}) {
        store().updateLibrary([&](LibraryState& library) { library.settings.localModel = other; });
        settle();
        EXPECT_EQ(row("tiny").use->text(), QStringLiteral("Use model")) << other;
    }
}

TEST_F(ModelDownloads, SizesUseDecimalUnits) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    doubles = std::make_unique<doubles::AppStoreDoubles>(queue, models()); // the published catalogue
    start();
    QStringList sizes;
    for (const ModelDownloadsView::Row& shown : page().downloads()->rows())
        sizes.append(shown.size->text());
    QLocale::setDefault(previous);
    EXPECT_EQ(sizes, (QStringList{QStringLiteral("77.7 MB"), QStringLiteral("148 MB"),
                                  QStringLiteral("487.6 MB"), QStringLiteral("1.53 GB")}));
}

} // namespace
} // namespace vellorquin::ui
