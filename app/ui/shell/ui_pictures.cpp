// Renders every page and dialog of the interface to PNG files for a reviewer: the real store on a temporary
// library with the test doubles, the main window at its default size on a 1440 × 900 screen.
#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/privacy_setup_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/tray_menu.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/url.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <iostream>

namespace {

using namespace vellorquin;

void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Pictures {
public:
    explicit Pictures(QString folder) : folder_(std::move(folder)) { QDir().mkpath(folder_); }
    void save(QWidget& widget, const QString& name) {
        settle();
        const QString path = folder_ + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!widget.grab().save(path))
            throw std::runtime_error("could not write " + path.toStdString());
        std::cout << path.toStdString() << "\n";
    }

private:
    QString folder_;
};

QString fileName(SidebarPage page) {
    return QString::fromStdString(std::string(platform::toString(page)))
        .toLower()
        .replace(QLatin1Char(' '), QLatin1Char('-'))
        .remove(QLatin1Char('&'));
}

} // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: ui_pictures <folder>\n";
        return 2;
    }
    try {
        testing_support::TempDir dir;
        testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        testing_support::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
        testing_support::ScopedEnv resources("LUMARET_RESOURCES_DIR", (dir / "resources").c_str());
        Pictures pictures(QString::fromLocal8Bit(argv[1]));

        platform::QtMainQueue queue;
        doubles::AppStoreDoubles doubles(queue, dir / "Models");
        ui::Application::Desktop desktop;
        desktop.permissions = std::make_shared<platform::FixedPermissionProbe>(platform::PermissionStatus{
            .microphone = true, .accessibility = true, .speech = false, .screen = true});
        desktop.setupDestination = std::make_unique<ui::RecordingSetupDestination>();
        desktop.copy = [](const std::string&) {};
        desktop.quit = [] {};
        AppStore::Options options;
        options.root = dir / "Library";
        ui::Application application(queue, doubles.services(), options, std::move(desktop));
        AppStore& store = application.store();
        ui::MainWindow& window = application.window();
        window.resize(1120, 760);
        application.showWindow();
        settle();

        // The first-run guide, step by step.
        if (QDialog* sheet = window.welcomeSheet()) {
            auto* guide = sheet->findChild<ui::WelcomeGuideView*>();
            for (int step = 0; step < 4; ++step) {
                pictures.save(*sheet, QStringLiteral("welcome-guide-step-%1").arg(step + 1));
                guide->primaryButton()->click();
            }
        }
        settle();

        store.setError("The selected microphone is unavailable. Choose another input in Sound.");
        store.setError("Could not reach the speech endpoint: connection refused.");
        for (SidebarPage page : std::vector<SidebarPage>{SidebarPage::help, SidebarPage::errors}) {
            store.setPage(page);
            settle();
            pictures.save(window, QStringLiteral("page-") + fileName(page));
        }
        // The whole Help & Tutorial page, not only what fits in the window.
        store.setPage(SidebarPage::help);
        settle();
        if (auto* help = dynamic_cast<ui::HelpTutorialView*>(window.pageWidget())) {
            help->resize(help->width(), help->sizeHint().height());
            pictures.save(*help, QStringLiteral("page-help-tutorial-full"));
            help->privacy()->encryptionButton()->click();
            settle();
            if (QMessageBox* confirmation = help->privacy()->confirmation()) {
                pictures.save(*confirmation, QStringLiteral("dialog-encrypt-library"));
                confirmation->reject();
            }
        }
        store.updateLibrary([](LibraryState& library) { library.settings.appearance = "dark"; });
        settle();
        pictures.save(window, QStringLiteral("page-help-tutorial-dark"));
        store.updateLibrary([](LibraryState& library) { library.settings.appearance = "system"; });

        store.executeCommandURL("vellorquin://start");
        settle();
        if (window.commandDialog())
            pictures.save(*window.commandDialog(), QStringLiteral("dialog-external-command"));
        store.setPendingExternalCommand(std::nullopt);
        const auto file = dir / "Interview with Ana.m4a";
        testing_support::writeFile(file, "audio");
        store.requestIncomingImport("file://" + platform::percentEncode(file.string(), "/"));
        settle();
        if (window.importDialog())
            pictures.save(*window.importDialog(), QStringLiteral("dialog-incoming-file"));
        store.setPendingImportURL(std::nullopt);

        VoiceWorkflow workflow;
        workflow.name = "Morning setup";
        WorkflowAction open;
        open.kind = WorkflowAction::Kind::openApp;
        open.value = "org.gnome.Calendar";
        open.displayIndex = 2;
        open.fullscreen = false;
        WorkflowAction site;
        site.kind = WorkflowAction::Kind::openURL;
        site.value = "https://example.com/standup";
        WorkflowAction wait;
        wait.kind = WorkflowAction::Kind::delay;
        wait.value = "1.5";
        workflow.actions = {open, site, wait};
        store.setPendingWorkflow(workflow);
        settle();
        if (window.workflowSheet())
            pictures.save(*window.workflowSheet(), QStringLiteral("dialog-run-workflow"));
        store.setPendingWorkflow(std::nullopt);

        ui::MenuContents& menu = application.tray().menu();
        menu.rebuild();
        menu.adjustSize();
        pictures.save(menu, QStringLiteral("tray-menu"));
        settle();
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "ui_pictures: " << failure.what() << "\n";
        return 1;
    }
}
