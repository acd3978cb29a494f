// Lumaret's entry: one running instance per user, the store, the main window and the tray item on Qt's event
// loop. A later start hands its arguments (command URLs, opened files) to the running instance and exits; one
// that finds the instance quitting waits for it to end and goes on as the instance.
#include "app/desktop/desktop_integration_service.h"
#include "app/ui/panels/mouse_button_filter.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/display_choice.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/opened_urls.h"
#include "app/ui/shell/program_services.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/setup_destination.h"
#include "platform/apertium_translation.h"
#include "platform/file_descriptor.h"
#include "platform/gio_desktop_launcher.h"
#include "platform/paths.h"
#include "platform/qt/qt_application_chooser.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/termination_signals.h"
#include "platform/subprocess.h"
#include "platform/x11/x11_display.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSessionManager>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <utility>

namespace {

using vellorquin::ui::Application;
using Forwarded = platform::SingleInstance::Forwarded;

// Hands the arguments to a running instance; the exit status when this start should end, else nothing. One
// that is quitting is waited for, and this start then goes on as the instance; unless a termination signal
// comes meanwhile (`signalled`, which the watcher sets while there is no application to quit). One that has
// the arguments but does not answer is waited for up to SingleInstance::kAnswerLimit, or until a signal: this
// start then ends, opening nothing of its own, and says that the instance has them.
std::optional<int> forwardToRunningInstance(const platform::SingleInstance& instance, const QStringList& urls,
                                            const bool& signalled) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(platform::SingleInstance::kAnswerLimit).count();
    bool toldOfTheEnd = false;
    bool toldOfTheAnswer = false;
    const auto waiting = [&](platform::SingleInstance::Wait wait) {
        if (wait == platform::SingleInstance::Wait::forItsEnd && !std::exchange(toldOfTheEnd, true))
            std::cerr << "Lumaret: the running instance is quitting; this start goes on once it has ended.\n";
        if (wait == platform::SingleInstance::Wait::forItsAnswer && !std::exchange(toldOfTheAnswer, true))
            std::cerr << "Lumaret: the running instance has not answered yet; this start waits for it, "
                      << limit << " seconds at most.\n";
        QCoreApplication::processEvents(); // the watcher's, the only events there are yet
        return !signalled;
    };
    const Forwarded forwarded = instance.forward(urls, 3000, waiting);
    // A signal taken while it waited for the instance's end is this start's to obey, even when the instance
    // ended at that instant.
    if (signalled && (forwarded == Forwarded::noInstance || forwarded == Forwarded::stopped)) {
        std::cerr << "Lumaret: stopped waiting for the running instance to end; nothing was opened.\n";
        return 0;
    }
    switch (forwarded) {
    case Forwarded::delivered:
        return 0;
    case Forwarded::tooLarge:
        std::cerr << "Lumaret: the arguments are too long to hand to the running instance.\n";
        return 2;
    case Forwarded::unconfirmed:
        // Handed over: the instance takes them when it gets to them, which this start cannot undo.
        if (signalled) {
            std::cerr << "Lumaret: stopped waiting for the running instance's answer; this start's arguments "
                         "were handed to it, and it may still open them.\n";
            return 0;
        }
        std::cerr << "Lumaret: the running instance has not answered within " << limit
                  << " seconds; this start's arguments were handed to it, and it may still open them. This "
                     "start opens nothing of its own.\n";
        return 1;
    case Forwarded::notTaken:
        if (signalled) {
            std::cerr << "Lumaret: stopped waiting for the running instance, which has taken nothing of this "
                         "start's; nothing was opened.\n";
            return 0;
        }
        std::cerr << "Lumaret: the running instance has not taken this start's arguments within " << limit
                  << " seconds; nothing was opened.\n";
        return 1;
    case Forwarded::stopped: // only when signalled, said above
    case Forwarded::noInstance:
        return std::nullopt;
    }
    return std::nullopt;
}

const char* nonEmpty(const char* value) {
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Whether a Wayland client reaches a compositor: a socket handed over, or one that takes a connection where
// the Wayland library would connect (WAYLAND_DISPLAY, "wayland-0" when it is unset, in the runtime folder
// unless absolute). A socket left behind by a compositor that has ended takes none.
bool reachesAWaylandDisplay() {
    if (nonEmpty(std::getenv("WAYLAND_SOCKET")))
        return true;
    const char* named = nonEmpty(std::getenv("WAYLAND_DISPLAY"));
    std::filesystem::path socket = named ? named : "wayland-0";
    if (socket.is_relative()) {
        const char* runtime = nonEmpty(std::getenv("XDG_RUNTIME_DIR"));
        if (!runtime)
            return false;
        socket = std::filesystem::path(runtime) / socket;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof(address.sun_path))
        return false;
    path.copy(address.sun_path, path.size());
    const platform::FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return client.get() >= 0 &&
           ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The folder of the runs' temporary folders; none when it cannot be made, and then nothing was left there.
std::optional<std::filesystem::path> sharedTemporaryFolder() {
    try {
        return platform::paths::sharedTemporaryFolder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    // From here on SIGTERM and SIGINT, to whichever thread of the process (OpenBLAS starts its own before
    // main), wait for the watcher below rather than end the run by their default action, which could fall
    // between a step of a start's recovery and what it says of that step.
    platform::holdTerminationSignals();
    platform::ignoreBrokenPipeSignal();
    // A write past the file-size limit fails like a full disk does, and is reported as such.
    platform::ignoreFileSizeSignal();
    // Without a display Qt would abort with advice to reinstall; say what was tried and what is missing
    // instead.
    const vellorquin::ui::DisplayChoice display = vellorquin::ui::chooseDisplay(
        vellorquin::ui::DisplayRequest::read(argc, argv, std::getenv("QT_QPA_PLATFORM"),
                                             std::getenv("DISPLAY")),
        {[](const std::string& name) { return platform::xDisplayAnswers(name); }, reachesAWaylandDisplay});
    if (!display.starts) {
        std::cerr << display.failure << "\n";
        return 1;
    }
    if (display.platforms)
        setenv("QT_QPA_PLATFORM", display.platforms->c_str(), 1);
    if (display.display)
        setenv("DISPLAY", display.display->c_str(), 1);
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaret"));
    QApplication::setDesktopFileName(QStringLiteral("lumaret"));
    QApplication::setQuitOnLastWindowClosed(false); // closing the window does not quit
    const QStringList urls =
        vellorquin::ui::openedURLs(QApplication::arguments().mid(1), QDir::currentPath());

    try {
        // A termination signal ends the program at the latest shortly after the cleanup's deadline, also when
        // the main thread is held up by long work and never gets to the signal. The few seconds between are
        // the orderly end's after the quit gives up (the writer's last save, the services' threads).
        constexpr auto kEndAfterSignal =
            vellorquin::TerminationCoordinator::kDeadline + std::chrono::seconds(5);
        // The requests reach the application on the event loop, which runs only once it exists: a signal
        // that comes before waits in the watcher's pipe until then.
        Application* application = nullptr;
        bool signalled = false; // before there was an application to quit: this start ends in order
        platform::TerminationSignals watcher(
            [&application, &signalled](int number) {
                if (application)
                    application->quit().terminationSignal(number);
                else
                    signalled = true;
            },
            kEndAfterSignal);
        QObject::connect(&qt, &QGuiApplication::commitDataRequest, &qt,
                         [&application](QSessionManager& manager) {
                             // Nothing to save (every change is saved when made) and nothing to ask: the
                             // session is not held back.
                             manager.setRestartHint(QSessionManager::RestartNever);
                             if (application)
                                 application->quit().sessionEnding();
                         });

        platform::SingleInstance instance(
            platform::SingleInstance::defaultSocketPath(QStringLiteral("lumaret.socket")));
        // Arguments forwarded before the application is ready wait for it.
        QList<QStringList> early;
        const auto take = [&](const QStringList& forwarded) {
            if (application)
                application->open(forwarded);
            else
                early.append(forwarded);
        };
        // A second look finds the instance that won the race to the lock, or has ended meanwhile.
        bool listening = false;
        for (int look = 0; look < 2 && !listening; ++look) {
            if (const auto status = forwardToRunningInstance(instance, urls, signalled))
                return *status;
            listening = instance.listen(take);
        }
        if (!listening)
            std::cerr << "Lumaret: " << instance.errorString().toStdString()
                      << " Later starts will open a window of their own.\n";

        platform::QtMainQueue queue;
        // The desktop connections outlive the application, whose store owns the services that use them.
        vellorquin::ui::ProgramServices program(queue);
        vellorquin::DesktopIntegrationService& bridge = program.desktop();
        Application::Desktop desktop;
        desktop.permissions = program.permissions();
        desktop.assistiveTechnologies = program.assistiveTechnologies();
        desktop.setupDestination = std::make_unique<vellorquin::ui::SystemSetupDestination>();
        // The pages and the tray copy through the desktop bridge, as the panels do.
        desktop.copy = [&bridge](const std::string& text) { bridge.copy(text); };
        desktop.quit = [] { QApplication::exit(0); };
        desktop.x11Session = program.x11Session();
        desktop.applicationChooser = std::make_shared<platform::QtApplicationChooser>();
        desktop.windows = program.windows();
        // Through GIO, which says whether a program of the desktop took the address (Qt's opener only says
        // whether xdg-open started).
        desktop.openURL = [](const std::string& target) {
            const QUrl address = QUrl::fromUserInput(QString::fromStdString(target));
            return platform::GioDesktopLauncher().openURI(address.toString(QUrl::FullyEncoded).toStdString());
        };
        desktop.microphones = [] { return vellorquin::AudioInputDevice::available(); };
        desktop.translation = std::make_shared<platform::ApertiumTranslation>();
        desktop.makeCalendarMeetings = program.calendarMeetings();
        desktop.makeMeetingAppDetector = program.meetingAppDetector();
        vellorquin::AppStore::Options options;
        // What runs that crashed or were killed left in their temporary folders: their unfinished recordings
        // are kept in the history, the rest goes; other copies' folders stay.
        options.interruptedRuns = sharedTemporaryFolder();
        Application app(queue, program.takeServices(), std::move(options), std::move(desktop));
        application = &app;
        const auto gone = qScopeGuard([&application] { application = nullptr; });
        // A quitting instance hands nothing it is given to the store, which would drop it: later starts wait
        // for it to end instead, and go on as the instance.
        app.quit().setQuitBegins([&instance] { instance.stopListening(); });
        // A quit the user chose not to wait for ends a few seconds later at the latest, as a signal's quit
        // ends after its deadline: a save that never returns holds up the end (the writer's last save) too.
        app.quit().setQuitNowChosen([] {
            platform::endProcessWithin(std::chrono::seconds(5),
                                       "Lumaret: Ended before its last saves were done, as Quit Now asked.\n",
                                       1);
        });
        // The recording mouse button acts through the global input only, never as a click in our windows.
        // Removed (by its end) before the store and its bridge go.
        vellorquin::ui::MouseButtonFilter mouseButton([&bridge] { return bridge.monitoredMouseButton(); });
        qt.installEventFilter(&mouseButton);

        app.showTray();
        app.showWindow();
        if (!urls.isEmpty())
            app.open(urls);
        for (const QStringList& forwarded : early)
            app.open(forwarded);
        const int status = QApplication::exec();
        app.quit().eventLoopEnded();
        instance.stopListening();
        return status;
    } catch (const std::exception& failure) {
        std::cerr << "Lumaret: " << failure.what() << "\n";
        return 1;
    }
}
