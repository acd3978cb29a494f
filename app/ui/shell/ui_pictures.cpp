// Renders every page and dialog of the interface to PNG files for a reviewer: the real store on a temporary
// library with the test doubles, the main window at its default size on a 1440 × 900 screen.
#include "app/meetings/hub_diarization_model_service.h"
#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/pages/privacy_setup_view.h"
#include "app/ui/pages/welcome_guide_view.h"
#include "app/ui/pages/workflow_action_editor.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/settings/accuracy_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/diarization_models_view.h"
#include "app/ui/settings/model_downloads_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/settings/provider_connection_editor.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/settings/shared_configuration_card.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/meeting_suggestions_view.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/tray_menu.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_application_chooser.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_text.h"
#include "platform/url.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/doubles/recording_setup_destination.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/fake_window_system.h"
#include "testing/platform/fixed_permission_probe.h"
#include "testing/platform/scripted_application_activity.h"
#include "testing/platform/scripted_application_chooser.h"
#include "testing/platform/scripted_calendar.h"
#include "testing/platform/switched_assistive_technologies.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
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
    return platform::qtText(std::string(platform::toString(page)))
        .toLower()
        .replace(QLatin1Char(' '), QLatin1Char('-'))
        .remove(QLatin1Char('&'));
}

// The height at which a page that scrolls inside its history list (Home, Meetings) shows all it holds.
int wholeHeight(ui::HistoryList& list) {
    const int last = list.rows().rowCount() - 1;
    const int bottom = last < 0 ? list.header()->geometry().bottom() : list.rowRect(last).bottom();
    return bottom + 1 + list.verticalScrollBar()->value();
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
        // The applications the Workflows page's chooser lists: a few of this picture's own, none of the
        // system.
        testing_support::ScopedEnv systemData("XDG_DATA_DIRS", (dir / "system").c_str());
        std::filesystem::create_directories(dir / "data" / "applications");
        for (const auto& [id, name] :
             std::vector<std::pair<std::string, std::string>>{{"org.gnome.Calendar", "Calendar"},
                                                              {"firefox-esr", "Firefox ESR"},
                                                              {"org.gnome.TextEditor", "Text Editor"},
                                                              {"org.gnome.Terminal", "Terminal"}}) {
            testing_support::writeFile(dir / "data" / "applications" / (id + ".desktop"),
                                       "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
        }
        platform::FakeWindowSystem screens;
        screens.screens = {{"eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                           {"HDMI-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, false}};
        Pictures pictures(QString::fromLocal8Bit(argv[1]));

        testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
        // The model hub of the Models library: the published catalogue, whose "base" transfer stops 40 % of
        // the way until the end of the program.
        testing_support::NoProxyEnvironment noProxy;
        testing_support::FakeModelHub hub;
        const LocalModelDescriptor heldModel = LocalModelDescriptor::catalog().at(1);
        hub.script(heldModel.filename, [&hub, size = heldModel.byteCount](const httplib::Request&,
                                                                          httplib::Response& response) {
            response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                          [&hub, size](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= static_cast<std::size_t>(size) * 2 / 5) {
                                                  hub.server().waitForRelease();
                                                  return false;
                                              }
                                              const std::string block(1 << 20, '\0');
                                              return sink.write(block.data(), block.size());
                                          });
        });
        const auto serving = hub.start();
        WhisperModelHub source;
        source.baseAddress = hub.url() + "/ggerganov";

        platform::QtMainQueue queue;
        doubles::AppStoreDoubles doubles(queue, dir / "Models", source);
        ui::Application::Desktop desktop;
        desktop.permissions = std::make_shared<platform::FixedPermissionProbe>(platform::PermissionStatus{
            .microphone = true, .accessibility = true, .speech = false, .screen = true});
        desktop.assistiveTechnologies = std::make_shared<platform::SwitchedAssistiveTechnologies>(true);
        desktop.setupDestination = std::make_unique<ui::RecordingSetupDestination>();
        desktop.copy = [](const std::string&) {};
        desktop.quit = [] {};
        desktop.applicationChooser = std::make_shared<platform::ScriptedApplicationChooser>();
        desktop.windows = &screens;
        // The meeting suggestions' calendar (not connected until the suggestions are drawn) and applications.
        auto calendar = std::make_shared<platform::ScriptedCalendar>();
        auto appActivity = std::make_shared<platform::ScriptedApplicationActivity>();
        desktop.makeCalendarMeetings = [&queue, calendar] {
            return std::make_shared<CalendarMeetingService>(queue, calendar);
        };
        desktop.makeMeetingAppDetector = [&queue, appActivity] {
            return std::make_unique<MeetingAppDetector>(queue, appActivity);
        };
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

        // Home: empty, then with a history (one card expanded, one awaiting transcription), during a
        // recording with live captions, and the card's dialogs and the transcript editor's two steps.
        store.setPage(SidebarPage::home);
        settle();
        pictures.save(window, QStringLiteral("page-home-empty"));
        {
            const auto recordings = dir / "Library" / "Recordings";
            std::filesystem::create_directories(recordings);
            testing_support::writeFile(recordings / "dictation-1.wav", "audio");
            testing_support::writeFile(recordings / "dictation-2.wav", "audio");
            const platform::Date now = platform::Date::now();
            Transcript rewritten;
            rewritten.date = now.adding(-3600);
            rewritten.raw = "um so send the quarterly report to dana tomorrow and uh copy the finance team";
            rewritten.text = "Send the quarterly report to Dana tomorrow and copy the finance team.";
            rewritten.title = rewritten.text.substr(0, 64);
            rewritten.mode = "Clean";
            rewritten.duration = 14.6;
            rewritten.audioPath = (recordings / "dictation-1.wav").string();
            rewritten.segments = std::vector<TranscriptionSegment>{
                {0, 6.2, "um so send the quarterly report to dana tomorrow", std::nullopt},
                {6.2, 14.6, "and uh copy the finance team", std::nullopt}};
            Transcript awaiting;
            awaiting.date = now.adding(-2 * 3600);
            awaiting.title = "Recording · awaiting transcription";
            awaiting.mode = "Dictation";
            awaiting.duration = 41;
            awaiting.audioPath = (recordings / "dictation-2.wav").string();
            Transcript older;
            older.date = now.adding(-5 * 86400);
            older.raw = older.text = "Book a table for four at the bistro on Friday at seven.";
            older.title = older.text;
            older.mode = "Dictation";
            older.duration = 6;
            Transcript meeting = older;
            meeting.id = platform::Uuid::random();
            meeting.isMeeting = true;
            meeting.title = "Roadmap review";
            store.updateLibrary([&](LibraryState& library) {
                library.history = {rewritten, awaiting, older, meeting};
                library.settings.liveCaptions = true;
            });
            store.persist(store.library());
            store.setLatestText(rewritten.text);
        }
        settle();
        pictures.save(window, QStringLiteral("page-home"));
        if (auto* home = dynamic_cast<ui::HomeView*>(window.pageWidget())) {
            ui::TranscriptCard* first = home->cardAt(0);
            first->expandButton()->click();
            first->originalGroup()->setOpen(true);
            first->segmentsGroup()->setOpen(true);
            settle();
            home->resize(home->width(), wholeHeight(*home->historyList()));
            pictures.save(*home, QStringLiteral("page-home-full"));

            first->deleteAction()->trigger();
            settle();
            if (QMessageBox* confirmation = first->deleteConfirmation()) {
                pictures.save(*confirmation, QStringLiteral("dialog-delete-transcript"));
                confirmation->reject();
            }
            first->transcribeAgainButton()->click();
            settle();
            if (QMessageBox* confirmation = first->replaceConfirmation()) {
                pictures.save(*confirmation, QStringLiteral("dialog-replace-transcript"));
                confirmation->reject();
            }
            first->editAction()->trigger();
            settle();
            if (ui::TranscriptEditor* editor = first->editor()) {
                editor->learnToggle()->setChecked(true);
                editor->editor()->setPlainText(QStringLiteral(
                    "Send the quarterly report to Dana tomorrow and copy the Lumaret finance team."));
                pictures.save(*editor, QStringLiteral("dialog-edit-transcript"));
                editor->editor()->setPlainText(
                    QStringLiteral("Send the quarterly report to Dana tomorrow and copy the treasury team."));
                editor->save();
                pictures.save(*editor, QStringLiteral("dialog-review-corrections"));
                editor->reject();
                settle();
                if (QMessageBox* confirmation = editor->discardConfirmation()) {
                    pictures.save(*confirmation, QStringLiteral("dialog-discard-transcript-edits"));
                    for (QAbstractButton* button : confirmation->buttons())
                        if (confirmation->buttonRole(button) == QMessageBox::DestructiveRole)
                            button->click();
                }
            }
        }
        settle();
        doubles.desktop->shortcutError =
            "A shortcut is unavailable or used by another app. Choose another combination.";
        store.setIsRecording(true);
        store.setRecordingSeconds(83);
        store.setProvisionalText("send the quarterly report to Dana tomorrow and copy the");
        settle();
        pictures.save(window, QStringLiteral("page-home-recording"));
        if (auto* home = dynamic_cast<ui::HomeView*>(window.pageWidget())) {
            home->resize(home->width(), wholeHeight(*home->historyList()));
            pictures.save(*home, QStringLiteral("page-home-recording-full"));
        }
        store.setIsRecording(false);
        store.setProvisionalText("");
        doubles.desktop->shortcutError.reset();
        settle();

        // Meetings: the page with a meeting in the history, then recording with live captions and a
        // translation.
        store.setPage(SidebarPage::meetings);
        settle();
        pictures.save(window, QStringLiteral("page-meetings"));
        {
            LiveMeetingTranslation& translation = *doubles.meetingTranslation;
            translation.selectEngine(LiveMeetingTranslation::Engine::languageModel);
            translation.prepareLanguageModel(
                "en", "es", *platform::Url::parse("http://localhost:11434/v1/chat/completions"), "llama3", "",
                [](std::string) -> platform::Task<std::string> {
                    co_return "Envía el informe trimestral a Dana mañana y copia al equipo de finanzas";
                });
            translation.LiveMeetingTranslation::beginCapture(std::nullopt);
            translation.LiveMeetingTranslation::queue().receive(
                "send the quarterly report to Dana tomorrow and copy the finance team");
            store.updateLibrary([](LibraryState& library) {
                library.settings.meetingLiveTranslation = true;
                library.settings.meetingTranslationTo = "es";
            });
            store.setIsRecording(true);
            store.setRecordingSeconds(754);
            store.setProvisionalText("send the quarterly report to Dana tomorrow and copy the finance team");
            QElapsedTimer waited;
            waited.start();
            while (translation.translated().empty() && waited.elapsed() < 10000)
                settle();
            if (auto* meetings = dynamic_cast<ui::MeetingsView*>(window.pageWidget())) {
                meetings->resize(meetings->width(), wholeHeight(*meetings->meetingList()));
                pictures.save(*meetings, QStringLiteral("page-meetings-recording-full"));
            }
            store.setIsRecording(false);
            store.setProvisionalText("");
            translation.reset();
            store.updateLibrary(
                [](LibraryState& library) { library.settings.meetingLiveTranslation = false; });
            settle();
        }
        // With suggestions: a connected calendar (a meeting under way, one this afternoon, one tomorrow) and
        // Zoom taking microphone input, the switch on.
        {
            const platform::Date now = platform::Date::now();
            const auto meeting = [now](std::string id, std::string title, double start, double minutes,
                                       std::optional<std::string> link, std::string calendarTitle) {
                platform::CalendarEvent e;
                e.details = std::make_shared<const platform::CalendarEventDetails>(
                    platform::CalendarEventDetails{std::move(id), std::move(title), std::move(link),
                                                   std::nullopt, std::move(calendarTitle)});
                e.start = now.adding(start);
                e.end = e.start.adding(minutes * 60);
                return e;
            };
            calendar->status = platform::CalendarAuthorization::fullAccess;
            calendar->storedEvents = {
                meeting("standup", "Team standup", -300, 30, "https://example.zoom.us/j/81234567890", "Work"),
                meeting("review", "Quarterly report review", 3 * 3600, 60,
                        "https://teams.microsoft.com/l/meetup-join/19%3ameeting", "Work"),
                meeting("dentist", "Dentist", 20 * 3600, 45, std::nullopt, "Personal")};
            appActivity->running = {"us.zoom.Zoom", "slack"};
            appActivity->input = {"us.zoom.Zoom"};
            store.setPage(SidebarPage::home);
            settle();
            store.setPage(SidebarPage::meetings);
            settle();
            if (auto* meetings = dynamic_cast<ui::MeetingsView*>(window.pageWidget())) {
                meetings->suggestions()->appSuggestionsToggle()->click();
                settle();
                meetings->resize(meetings->width(), wholeHeight(*meetings->meetingList()));
                pictures.save(*meetings, QStringLiteral("page-meetings-suggestions-full"));
            }
            calendar->status = platform::CalendarAuthorization::notDetermined;
            appActivity->running.clear();
            appActivity->input.clear();
        }

        // Modes, Snippets and Vocabulary with some content; the Modes page also at full length with one
        // mode's editor open: a tone, a shortcut and a speech connection that no longer exists.
        store.updateLibrary([](LibraryState& library) {
            library.snippets = {
                {platform::Uuid::random(), "insert my signature", "Best regards,\nAna Souza"},
                {platform::Uuid::random(), "office address", "Rua das Flores 12, 1200-195 Lisbon"}};
            library.vocabulary = {{platform::Uuid::random(), "Kubernetes", ""},
                                  {platform::Uuid::random(), "lumaret", "Lumaret"},
                                  {platform::Uuid::random(), "corvena", "Corvenna"}};
            library.connections = {
                {platform::Uuid::random(), "Whisper API", "speech", "https://api.example.com/v1", "w"}};
            DictationMode& clean = library.modes[1];
            clean.tone = 0.25;
            clean.shortcut = HotKeySpec{0, HotKeySpec::kControl | HotKeySpec::kOption};
            clean.speechConnectionID = platform::Uuid::random();
            clean.appBundleIDs = "org.gnome.TextEditor";
        });
        for (SidebarPage page : {SidebarPage::modes, SidebarPage::snippets, SidebarPage::vocabulary}) {
            store.setPage(page);
            settle();
            pictures.save(window, QStringLiteral("page-") + fileName(page));
        }
        store.setPage(SidebarPage::modes);
        settle();
        if (auto* modes = dynamic_cast<ui::ModesView*>(window.pageWidget())) {
            ui::ModeCard* clean = modes->cards().at(1);
            clean->editGroup()->setOpen(true);
            clean->overridesGroup()->setOpen(true);
            settle();
            modes->resize(modes->width(), modes->sizeHint().height());
            pictures.save(*modes, QStringLiteral("page-modes-editing-full"));
        }
        // The snippets and modes above are in the library but not saved: quitting warns before they are lost.
        application.quit().requestQuit();
        settle();
        if (QMessageBox* warning = application.quit().unsavedChangesWarning()) {
            pictures.save(*warning, QStringLiteral("dialog-quit-unsaved"));
            warning->reject();
        }

        // The settings pages: Sound with a warning, the whole Configuration page and its history dialog, the
        // Accuracy lab with a result, and the Provider connections card with one editor open.
        store.setSoundWarning(
            "This output device does not expose a controllable volume. Recording can continue.");
        store.setPage(SidebarPage::sound);
        settle();
        pictures.save(window, QStringLiteral("page-sound"));
        store.setSoundWarning(std::nullopt);
        store.setPage(SidebarPage::configuration);
        settle();
        pictures.save(window, QStringLiteral("page-configuration"));
        if (auto* configuration = dynamic_cast<ui::ConfigurationView*>(window.pageWidget())) {
            configuration->resize(configuration->width(), configuration->sizeHint().height());
            pictures.save(*configuration, QStringLiteral("page-configuration-full"));
            configuration->privacyStorage()->deleteHistoryButton()->click();
            settle();
            if (QMessageBox* confirmation = configuration->privacyStorage()->deleteHistoryDialog()) {
                pictures.save(*confirmation, QStringLiteral("dialog-delete-all-history"));
                confirmation->reject();
            }
            store.updateLibrary([&dir](LibraryState& library) {
                library.settings.configSyncFolder = (dir / "Shared configuration").string();
            });
            settle();
            configuration->sharedConfiguration()->pullButton()->click();
            settle();
            if (QMessageBox* confirmation = configuration->sharedConfiguration()->pullDialog()) {
                pictures.save(*confirmation, QStringLiteral("dialog-pull-configuration"));
                confirmation->reject();
            }
            store.updateLibrary([](LibraryState& library) { library.settings.configSyncFolder.clear(); });
        }
        store.setPage(SidebarPage::accuracy);
        settle();
        if (auto* accuracy = dynamic_cast<ui::AccuracyView*>(window.pageWidget())) {
            accuracy->referenceEditor()->setPlainText(
                QStringLiteral("Lumaret transcribes the meeting notes for Ana and Corvenna."));
            accuracy->hypothesisEditor()->setPlainText(
                QStringLiteral("Lumaret transcribes the meeting note for Anna and Corvenna."));
        }
        pictures.save(window, QStringLiteral("page-accuracy-lab"));
        {
            ui::ProviderConnectionsView connections(store);
            connections.resize(760, 10);
            connections.editors().front()->group()->setOpen(true);
            connections.resize(760, connections.sizeHint().height());
            connections.show();
            pictures.save(connections, QStringLiteral("card-provider-connections"));
        }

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
        store.setPendingImportPath(std::nullopt);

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

        // Workflows: the saved list with the first one in the editor, the whole page, and the list of
        // installed applications behind "Choose app…".
        workflow.phrase = "good morning";
        workflow.enabled = true;
        VoiceWorkflow news;
        news.name = "News";
        news.phrase = "what's new";
        WorkflowAction search;
        search.kind = WorkflowAction::Kind::webSearch;
        search.value = "local news";
        news.actions = {search};
        store.updateLibrary([&](LibraryState& library) { library.workflows = {workflow, news}; });
        store.persist(store.library());
        store.setPage(SidebarPage::workflows);
        settle();
        pictures.save(window, QStringLiteral("page-workflows"));
        if (auto* workflows = dynamic_cast<ui::WorkflowsView*>(window.pageWidget())) {
            workflows->rows().front()->editButton()->click();
            workflows->copyJSON(workflow.id);
            settle();
            workflows->resize(workflows->width(), workflows->sizeHint().height());
            pictures.save(*workflows, QStringLiteral("page-workflows-editing-full"));
        }
        {
            platform::ApplicationListDialog chooser(&window);
            chooser.show();
            settle();
            pictures.save(chooser, QStringLiteral("dialog-choose-app"));
        }

        // The Models library: the whole page with a download held midway, the cloud route, and the speaker
        // models card while it installs, once installed and asking before removal.
        store.setPage(SidebarPage::models);
        settle();
        if (auto* models = dynamic_cast<ui::ModelsView*>(window.pageWidget())) {
            store.modelDownloads().download(heldModel);
            QElapsedTimer waited;
            waited.start();
            while (models->downloads()->progressBar()->value() < 300 && waited.elapsed() < 30'000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            pictures.save(window, QStringLiteral("page-models-library"));
            models->resize(models->width(), models->sizeHint().height());
            pictures.save(*models, QStringLiteral("page-models-library-full"));
            store.modelDownloads().task().cancel();
            hub.server().release();
            waited.restart();
            while (store.modelDownloads().activeModelID() && waited.elapsed() < 30'000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);

            // A download that fails: its reason under its own row.
            const LocalModelDescriptor failing = LocalModelDescriptor::catalog().at(0);
            hub.script(failing.filename,
                       [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
            store.modelDownloads().download(failing);
            waited.restart();
            while (store.modelDownloads().activeModelID() && waited.elapsed() < 30'000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            settle();
            pictures.save(*models->downloads(), QStringLiteral("section-model-download-failed"));

            doubles.diarizationModels->install();
            doubles.diarizationModels->reportProgress(0.35);
            settle();
            pictures.save(*models->speakerModels(), QStringLiteral("card-speaker-models-downloading"));
            doubles.diarizationModels->finishInstall();
            settle();
            store.updateLibrary(
                [](LibraryState& library) { library.settings.enableSpeakerSeparation = true; });
            settle();
            pictures.save(*models->speakerModels(), QStringLiteral("card-speaker-models-installed"));
            models->speakerModels()->removeButton()->click();
            settle();
            if (QMessageBox* confirmation = models->speakerModels()->removeConfirmation()) {
                pictures.save(*confirmation, QStringLiteral("dialog-remove-speaker-models"));
                confirmation->reject();
            }
            models->cloudSegment()->click();
            settle();
            models->resize(models->width(), models->sizeHint().height());
            pictures.save(*models, QStringLiteral("page-models-library-cloud-full"));

            // A build that names no speaker models to download.
            doubles.diarizationModels->installed = false;
            doubles.diarizationModels->available = false;
            doubles.diarizationModels->statusText = HubDiarizationModelService::kUnavailableStatus;
            models->speakerModels()->refresh();
            settle();
            pictures.save(*models->speakerModels(), QStringLiteral("card-speaker-models-unavailable"));
        }

        // Every page in the smallest window, where nothing may be cut off; Models library on the cloud route,
        // whose preset buttons are the widest row.
        window.resize(window.minimumSize());
        for (SidebarPage page : window.sidebar().pages()) {
            store.setPage(page);
            settle();
            pictures.save(window, QStringLiteral("minimum-size-") + fileName(page));
        }
        window.resize(1120, 760);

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
