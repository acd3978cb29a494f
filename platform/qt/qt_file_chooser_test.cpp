#include "platform/qt/qt_file_chooser.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace platform {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Answers the next file dialog once it is shown: keeps the folder it opened in, then chooses `answer` (none:
// cancels). The dialog runs its own event loop; the answer comes from a turn of that loop.
class DialogAnswer {
public:
    explicit DialogAnswer(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) { arm(); }
    std::optional<std::filesystem::path> openedIn;

private:
    void arm() {
        QTimer::singleShot(0, &context_, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return arm();
            openedIn = dialog->directory().absolutePath().toStdString();
            if (!answer_)
                return dialog->reject();
            dialog->selectFile(QString::fromStdString(answer_->string()));
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own checks of the choice run too
        });
    }
    std::optional<std::filesystem::path> answer_;
    QObject context_; // a turn still pending when the test ends is dropped with it
};

// The process's working folder, set for the life of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder) {
        EXPECT_TRUE(QDir::setCurrent(QString::fromStdString(folder.string())));
    }
    ~ScopedCurrentFolder() { QDir::setCurrent(kept_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    QString kept_ = QDir::currentPath();
};

// Each dialog opens where its request says, else in the folder of the last choice of this run (whatever the
// kind of dialog), else in the home folder: never in the folder the program was started from.
TEST(QtFileChooser, DialogsOpenInTheRequestedTheLastChosenOrTheHomeFolder) {
    TempDir dir;
    for (const char* folder : {"home", "work", "recordings", "exports", "meetings", "asked", "gone"})
        std::filesystem::create_directories(dir / folder);
    testing_support::writeFile(dir / "recordings" / "talk.wav", "audio");
    ScopedEnv home("HOME", (dir / "home").c_str());
    // The folder the program was started from, which no dialog should open in.
    const ScopedCurrentFolder startedIn(dir / "work");
    QtFileChooser chooser;

    enum class Kind { file, save, folder };
    const struct {
        const char* name;
        Kind kind;
        std::optional<std::filesystem::path> requested;
        std::optional<std::filesystem::path> answer; // none: cancelled
        std::filesystem::path openedIn;
        std::optional<std::filesystem::path> removedBefore;
    } steps[] = {
        {"nothing chosen yet", Kind::file, std::nullopt, std::nullopt, dir / "home", std::nullopt},
        {"a cancelled dialog chose nothing", Kind::file, std::nullopt, dir / "recordings" / "talk.wav",
         dir / "home", std::nullopt},
        {"after a file was opened: its folder", Kind::save, std::nullopt, dir / "exports" / "words.csv",
         dir / "recordings", std::nullopt},
        {"after a file was saved: its folder", Kind::folder, std::nullopt, dir / "meetings", dir / "exports",
         std::nullopt},
        {"after a folder was chosen: that folder", Kind::file, std::nullopt, std::nullopt, dir / "meetings",
         std::nullopt},
        {"the folder a request names", Kind::folder, dir / "asked", dir / "gone", dir / "asked",
         std::nullopt},
        {"the last folder, removed since: home", Kind::save, std::nullopt, std::nullopt, dir / "home",
         dir / "gone"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.removedBefore)
            std::filesystem::remove(*step.removedBefore);
        DialogAnswer answer(step.answer);
        std::optional<std::filesystem::path> chosen;
        switch (step.kind) {
        case Kind::file: {
            OpenFileRequest request;
            request.startDirectory = step.requested;
            chosen = chooser.chooseFileToOpen(request);
            break;
        }
        case Kind::save: {
            SaveFileRequest request;
            request.proposedName = "words.csv";
            request.startDirectory = step.requested;
            chosen = chooser.chooseFileToSave(request);
            break;
        }
        case Kind::folder: {
            OpenFileRequest request;
            request.canChooseFiles = false;
            request.canChooseDirectories = true;
            request.startDirectory = step.requested;
            chosen = chooser.chooseFileToOpen(request);
            break;
        }
        }
        EXPECT_EQ(answer.openedIn, step.openedIn);
        EXPECT_EQ(chosen, step.answer);
    }
}

} // namespace
} // namespace platform
