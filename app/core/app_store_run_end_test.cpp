#include "app/core/app_lifecycle.h"
#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"
#include "app/core/recovery_test_support.h"
#include "app/core/save_steps_test_support.h"
#include "app/dictation/dictation_test_support.h"
#include "platform/json.h"
#include "platform/run_folder.h"
#include "platform/task.h"
#include "testing/killed_at_call.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Every change a user makes, with each step of its save refused from outside (or its library refused from the
// start), and the run then ended in each way a run ends: after the next start the change is there, or the run
// said plainly that it is lost, and nothing the run said it kept is gone. Each run is a child of a process
// forked from the test's (forked as it is, with its own store), whose file calls the kill harness watches and
// refuses (testing/killed_at_call.h); the next start is that process's own. A few such processes take the
// cells side by side, each in folders of its own.
namespace vellorquin {
namespace {

using recovery_test::timesIn;
using testing_support::FileStep;
using testing_support::PathCall;
using testing_support::readFile;
using testing_support::writeFile;

// How a run ends, as the shell ends it (app/ui/shell/quit_controller.h): a quit the user asks for (the tray's
// Quit, Ctrl+Q) first warns of what it would lose, goes on with "Quit Anyway" and waits for its cleanup
// however long it takes; when the session ends meanwhile (a Ctrl+Q whose quit outlasts the session), the
// session's end asks to quit too and ends the run at once wherever its quit stands. A termination signal
// begins the quit without a word and waits for it until its deadline: once the deadline has passed, the quit
// gives up, says what its cleanup leaves, and the run ends. A second signal ends the run at once wherever the
// first one's quit stands; a kill ends it anywhere. The deadline, the session's end, the second signal and
// the kill come once the quit has handed work off the main thread (a save, a recording's mix) and that work
// is back, before the main thread takes it up: the same point of the quit in every run.
enum class RunEnd { quitAnyway, controlQPastItsDeadline, termination, secondSignal, kill };

std::string nameOf(RunEnd end) {
    switch (end) {
    case RunEnd::quitAnyway:
        return "Quit Anyway";
    case RunEnd::controlQPastItsDeadline:
        return "Ctrl+Q past its deadline, then the session's end";
    case RunEnd::termination:
        return "SIGTERM";
    case RunEnd::secondSignal:
        return "a second signal during the quit";
    case RunEnd::kill:
        return "SIGKILL during the quit";
    }
    return "?";
}

void PrintTo(RunEnd end, std::ostream* out) {
    *out << nameOf(end);
}

// The user asked for the quit: what it would lose is warned of first.
bool asked(RunEnd end) {
    return end == RunEnd::quitAnyway || end == RunEnd::controlQPastItsDeadline;
}

// A termination signal asks: the quit has its deadline.
bool signalled(RunEnd end) {
    return end == RunEnd::termination || end == RunEnd::secondSignal;
}

// The run is ended before its quit could say what it leaves: what it said before counts.
bool cutShort(RunEnd end) {
    return end == RunEnd::controlQPastItsDeadline || end == RunEnd::secondSignal || end == RunEnd::kill;
}

// A library document as paths to values: the entries of a list of things with ids by their ids, so that a
// path names the same thing in every document.
using Flat = std::map<std::string, std::string>;
void flatten(const platform::Json& value, const std::string& path, Flat& flat) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            flatten(member, path + "/" + key, flat);
        return;
    }
    if (value.is_array() && !value.empty() && std::ranges::all_of(value, [](const platform::Json& item) {
            return item.is_object() && item.contains("id") && item["id"].is_string();
        })) {
        for (const platform::Json& item : value)
            flatten(item, path + "/" + item["id"].get<std::string>(), flat);
        return;
    }
    flat[path] = value.dump();
}
Flat flat(const std::string& encoded) {
    Flat found;
    if (!encoded.empty())
        flatten(platform::parseJson(encoded), "", found);
    return found;
}
// The paths whose values differ between two documents.
std::set<std::string> changedBetween(const Flat& before, const Flat& after) {
    std::set<std::string> changed;
    for (const auto& [path, value] : before)
        if (!after.contains(path) || after.at(path) != value)
            changed.insert(path);
    for (const auto& [path, value] : after)
        if (!before.contains(path))
            changed.insert(path);
    return changed;
}
// Whether `document` holds what `changed` changed as `after` holds it.
bool holds(const Flat& document, const Flat& after, const std::set<std::string>& changed) {
    return std::ranges::all_of(changed, [&](const std::string& path) {
        const auto in = document.find(path);
        const auto wanted = after.find(path);
        return (in == document.end()) == (wanted == after.end()) &&
               (in == document.end() || in->second == wanted->second);
    });
}

// Where the run writes what a user would see, beside what it says on standard error.
struct RunFiles {
    std::filesystem::path folder;
    std::filesystem::path said() const { return folder / "said"; }       // standard error
    std::filesystem::path shown() const { return folder / "shown"; }     // standard output
    std::filesystem::path before() const { return folder / "before"; }   // the library before the change
    std::filesystem::path after() const { return folder / "after"; }     // once the change's work has ended
    std::filesystem::path unsaved() const { return folder / "unsaved"; } // what a warning kept, if any
};

// Ends the quit's account on standard error: what the run said before it, and what its quit said.
constexpr std::string_view kTheRunEnds = "-- the run ends\n";

// Shown when a termination signal's quit gave up at its deadline, before its cleanup had ended.
constexpr std::string_view kGaveUp = "the quit gave up at its deadline";

// A run's store, as the change works on it.
struct Running {
    AppStore& store;
    platform::ManualMainQueue& queue;
    doubles::AppStoreDoubles& doubles;
    std::filesystem::path runFolder; // this run's temporary folder, where its recorders capture
    std::function<void(const std::string&)> show;
};

// A change a user makes, from the program's own lists: what the store reports as holding typed text, the
// requests of local automation, and the saves of the pages and of a recording.
struct Change {
    std::string name = {};
    // Typed text that only its own Save keeps, which this change does not press: `place` names it as the
    // quit's warning does, `holder` with that Save. It is never on disk, and so must be said to be lost.
    bool typed = false;
    std::string place = {};
    std::string holder = {};
    // A request, which may leave the library as it was (a recording started, stopped or cancelled): then it
    // changes nothing to keep here, and a recording's own changes walk what it records.
    bool request = false;
    std::function<void(LibraryState&)> seed = {}; // what the library holds before the run, besides the common
    std::function<void(Running&)> make = {};
};

// The run's main queue, which counts the work it hands off the main thread (a save to the writer, a
// recording's processing): a quit is cut short once its work first went off the main thread and came back,
// before the main thread takes it up again, which is the same point of the quit in every run.
class HandOffsCounted final : public platform::MainQueue {
public:
    explicit HandOffsCounted(platform::ManualMainQueue& queue) : queue_(queue) {}
    ~HandOffsCounted() override { closeToExternalWork(); }
    HandOffsCounted(const HandOffsCounted&) = delete;
    HandOffsCounted& operator=(const HandOffsCounted&) = delete;

    void post(std::function<void()> work) override { queue_.post(std::move(work)); }
    void postAfter(Duration delay, std::function<void()> work) override {
        queue_.postAfter(delay, std::move(work));
    }
    TimePoint now() const override { return queue_.now(); }
    void beginExternalWork() override {
        ++handedOff_;
        queue_.beginExternalWork();
    }
    void endExternalWork() override { queue_.endExternalWork(); }
    void postEndingExternalWork(std::function<void()> work) override {
        queue_.postEndingExternalWork(std::move(work));
    }
    std::size_t handedOff() const { return handedOff_; }

private:
    platform::ManualMainQueue& queue_;
    std::atomic<std::size_t> handedOff_ = 0;
};

// A termination signal's deadline, passed when the run says rather than on the clock (whose virtual time
// moves only while nothing else is left to run): at once, on the main thread, before anything queued, so that
// the quit gives up at the same point in every run. A quit whose cleanup ends first cancels it.
class Deadline {
public:
    Deadline() = default;
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    TerminationCoordinator::WaitForDeadline waiting() {
        return [this] { return waitFor(this); };
    }
    void pass() {
        if (const std::shared_ptr<platform::task_detail::WakeUp> waiting = std::exchange(waiting_, nullptr))
            waiting->resume();
    }

private:
    struct Passed {
        Deadline* deadline;
        std::shared_ptr<platform::task_detail::Context> context = nullptr;
        platform::task_detail::StopWake onStop = std::nullopt;

        bool await_ready() const noexcept { return false; }
        template <class P> void await_suspend(std::coroutine_handle<P> handle) {
            context = handle.promise().context;
            auto wake = std::make_shared<platform::task_detail::WakeUp>(*context, handle);
            platform::task_detail::wakeOnStop(onStop, *context, wake);
            deadline->waiting_ = std::move(wake);
        }
        void await_resume() {
            onStop.reset();
            if (context->stop.stop_requested())
                throw platform::CancellationError();
        }
    };
    static platform::Task<void> waitFor(Deadline* deadline) {
        Passed passed{deadline};
        co_await passed;
    }

    std::shared_ptr<platform::task_detail::WakeUp> waiting_;
};

// The run, in the child: a store over the library folder makes `change`, and the run ends as `end` says.
// It shows "changing" before the change, "changed" once its work has ended, the quit's warnings ("warned:"
// and what they name) and a request's reply; the library before and after the change and what a warning kept
// go to their files.
int runTheChange(const Change& change, RunEnd end, const RunFiles& files, const std::filesystem::path& root,
                 const std::filesystem::path& runs, const std::filesystem::path& models) {
    const auto show = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout); // read by the harness as the run goes
    };
    platform::ManualMainQueue queue;
    HandOffsCounted counted(queue);
    doubles::AppStoreDoubles doubles(counted, models);
    AppStore::Services services = doubles.services();
    services.processRecording = nullptr; // the application's own
    AppStore::Options options;
    options.root = root;
    options.interruptedRuns = runs;
    options.startDesktop = false;
    AppStore store(counted, std::move(services), std::move(options));
    if (!queue.runUntilIdle())
        return 1;
    Running run{store, queue, doubles, platform::run_folder::held(runs), show};
    writeFile(files.before(), store.library().encoded());
    show("changing");
    change.make(run);
    if (!queue.runUntilIdle())
        return 1;
    show("changed");
    writeFile(files.after(), store.library().encoded());
    for (const UnsavedDrafts::Holder* holder : store.unsavedDrafts().holding())
        show("holding: " + holder->place + "/" + holder->save);

    std::optional<bool> replied;
    Deadline deadline;
    AppLifecycle lifecycle(
        counted, [&replied](bool quit) { replied = quit; }, deadline.waiting());
    lifecycle.setStore(&store);
    if (asked(end)) { // what the warning names; "Quit Anyway" goes on
        if (store.unsavedLibrary()) {
            writeFile(files.unsaved(), store.unsavedLibrary()->encoded());
            show("warned: the latest changes");
        }
        for (const UnsavedDrafts::Holder* holder : store.unsavedDrafts().holding())
            show("warned: " + holder->place);
    }
    std::fputs(std::string(kTheRunEnds).c_str(), stderr);
    const std::size_t handedOff = counted.handedOff();
    lifecycle.applicationShouldTerminate(signalled(end) ? AppLifecycle::Request::system
                                                        : AppLifecycle::Request::user);
    if (end == RunEnd::quitAnyway) {
        if (!queue.runUntil([&replied] { return replied.has_value(); }))
            show("the quit never ended");
        else if (!*replied)
            show("the quit was refused");
        return 0;
    }
    while (!replied && counted.handedOff() == handedOff && queue.runOne()) {
    }
    testing_support::eventually([&queue] { return !queue.hasExternalWork(); });
    switch (end) {
    case RunEnd::termination:
        // A quit still cleaning up waits for its deadline, and then gives up.
        if (!replied) {
            deadline.pass();
            if (replied && *replied)
                show(std::string(kGaveUp));
        }
        if (!replied)
            show("the quit did not end at its deadline");
        else if (!*replied)
            show("the quit was refused at its deadline");
        return 0;
    case RunEnd::controlQPastItsDeadline: // the session's end, as the shell takes it
        lifecycle.applicationShouldTerminate(AppLifecycle::Request::system);
        lifecycle.giveUp("the session ended");
        break;
    case RunEnd::secondSignal:
        lifecycle.giveUp("a second termination signal came");
        break;
    case RunEnd::kill:
        std::fflush(nullptr);
        ::raise(SIGKILL);
        break;
    case RunEnd::quitAnyway:
        break;
    }
    return 0; // the store ends as the program does, with its quit wherever it stands
}

// The walk of every change, ended as `end` says: its folders, its store for the next start, and its cells.
// The test's own, and one in each process that runs cells side by side, each in folders of its own.
class RunEndWalk : public AppStoreCaptureFixture {
public:
    explicit RunEndWalk(RunEnd end) : end_(end), cache_("XDG_CACHE_HOME", (dir / "cache").c_str()) {
        tools_ = dir / "tools";
        std::filesystem::create_directories(tools_);
        whisper_ = dictation_test::fakeWhisperCli(tools_);
        writeFile(tools_ / "reply.json", dictation_test::whisperReply("Minutes of the roadmap review."));
        writeFile(tools_ / "model.bin", "ggml");
        speech();
    }

    std::filesystem::path runs() const { return dir / "cache" / "Vellorquin" / "Temporary"; }
    std::filesystem::path elsewhere() const { return dir / "LibraryElsewhere"; }
    RunFiles files() const { return {dir / "run"}; }

    // What every run starts from: a vocabulary entry, a snippet, a dictation in the history, local
    // automation on, a plain mode chosen and whisper-cli for transcription; then what the change adds.
    LibraryState seeded(const Change& change) const {
        LibraryState library;
        library.vocabulary = {{platform::Uuid::random(), "kubectl", ""}};
        library.snippets = {{platform::Uuid::random(), "sig", "Best regards"}};
        Transcript dictation;
        dictation.date = platform::Date::now();
        dictation.title = dictation.raw = dictation.text = "Send the report to Dana";
        dictation.mode = "Plain";
        library.history = {dictation};
        library.settings.automationEnabled = true;
        library.settings.speechProvider = "local";
        library.settings.localExecutable = whisper_.string();
        library.settings.localModel = (tools_ / "model.bin").string();
        library.settings.language = "en";
        DictationMode plain;
        plain.name = "Plain";
        library.modes.insert(library.modes.begin(), plain);
        library.selectedModeID = plain.id;
        if (change.seed)
            change.seed(library);
        return library;
    }

    // The folders as a user's earlier run left them; with `refused`, a link in the library folder's place.
    void prepare(const Change& change, bool refused) {
        store.reset();
        EXPECT_TRUE(queue.runUntilIdle());
        for (const std::filesystem::path& folder : {root(), elsewhere(), runs(), files().folder})
            std::filesystem::remove_all(folder);
        std::filesystem::create_directories(runs());
        std::filesystem::create_directories(files().folder);
        storeLibrary(seeded(change));
        if (refused) {
            std::filesystem::rename(root(), elsewhere());
            std::filesystem::create_directory_symlink(elsewhere(), root());
        }
    }

    // The child that runs the change; its standard error and output go to their files.
    std::function<int()> child(const Change& change) {
        return
            [this, &change] { return runTheChange(change, end_, files(), root(), runs(), dir / "Models"); };
    }
    bool begun() const {
        try {
            return readFile(files().shown()).find("changing\n") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool changed() const { return readFile(files().shown()).find("changed\n") != std::string::npos; }

    // What became of one run and the start after it.
    struct Cell {
        std::string step = {};
        std::vector<std::string> faults = {}; // why the cell fails, one line each; none: it holds
        std::string seen = {};                // what the run showed and said, for a cell that fails
        bool made = true;                     // the change was made at all (a library refused may refuse it)
    };

    // Runs the change with `step` refused (at its `occurrence`th call and every later one, to the run's end),
    // or with nothing refused, or on a library refused from the start; then the next start. With nothing
    // refused, `traced` learns the calls of the change's saves in the library folder, in order.
    Cell runCell(const Change& change, const std::optional<save_steps::Call>& step, int occurrence,
                 bool refused, std::vector<save_steps::Call>* traced = nullptr) {
        Cell cell;
        cell.step = refused ? "the library refused from the start"
                    : step  ? step->step + " (" + std::to_string(occurrence) + ")"
                            : "nothing refused";
        prepare(change, refused);
        const std::filesystem::path folder = std::filesystem::canonical(refused ? elsewhere() : root());
        const RunEnd end = end_;
        testing_support::AtCall refusal{[](pid_t) { return false; }, [] { return true; }};
        std::vector<PathCall> kinds;
        if (traced || step)
            kinds = {PathCall::any};
        if (step) {
            refusal.error = step->refusal;
            refusal.failing = [] { return true; }; // the disk stays as it is until the run has ended
        }
        const testing_support::RunAtCall run = testing_support::runStoppedAtCall(
            child(change), files().said(), files().shown(), kinds,
            [&](const FileStep& at) {
                if (traced) {
                    if (const auto named = save_steps::stepOf(folder, at); named && begun() && !changed())
                        save_steps::addCall(*traced, at, *named);
                    return false;
                }
                return step && save_steps::stepOf(folder, at) == step->step && begun();
            },
            occurrence, refusal,
            step ? std::optional(step->step.substr(0, step->step.find(' '))) : std::nullopt);
        const std::string said = readFile(files().said());
        const std::string shown = readFile(files().shown());
        const bool killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
        if (!(end == RunEnd::kill ? killed : WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) ||
            shown.find("changed\n") == std::string::npos) {
            cell.faults.push_back("the run ended with status " + std::to_string(run.status));
            cell.seen = shown + said;
            return cell;
        }
        if (step && !run.reached) {
            cell.faults.push_back("the step was not made again");
            return cell;
        }
        const std::size_t ends = said.find(kTheRunEnds);
        const std::string saidBefore = said.substr(0, ends);
        const std::string saidAtTheEnd = ends == std::string::npos ? "" : said.substr(ends);
        const Flat before = flat(readFile(files().before()));
        const Flat after = flat(readFile(files().after()));
        const std::set<std::string> changes = changedBetween(before, after);
        cell.made = change.typed ? timesIn(shown, "holding: " + change.holder + "\n") > 0 : !changes.empty();
        // What the run said it kept, with what it held as the run ended.
        std::map<std::string, std::optional<std::string>> saidKept;
        static const std::regex kKept("(preserved at |for playback and retry: )(/[^ ,\n]+)");
        for (auto found = std::sregex_iterator(said.begin(), said.end(), kKept);
             found != std::sregex_iterator(); ++found) {
            const std::filesystem::path place = (*found)[2].str();
            saidKept[place.string()] =
                std::filesystem::is_regular_file(place) ? std::optional(readFile(place)) : std::nullopt;
        }

        AppStore::Options next = options();
        next.interruptedRuns = runs();
        const AppStore& started = start(next);
        const Flat afterwards = flat(started.library().encoded());

        std::vector<std::string>& faults = cell.faults;
        for (const char* unended :
             {"the quit never ended", "the quit was refused", "the quit did not end at its deadline",
              "the quit was refused at its deadline"})
            if (timesIn(shown, std::string(unended) + "\n") > 0)
                faults.push_back(unended);
        const bool there = holds(afterwards, after, changes);
        // A recording kept until its text is saved goes once it is, where the settings keep no audio.
        const bool audioDropped =
            after.contains("/settings/retainAudio") && after.at("/settings/retainAudio") == "false";
        for (const auto& [place, bytes] : saidKept) {
            const bool kept =
                (there && audioDropped) ||
                (bytes && std::ranges::any_of(started.library().history, [&](const Transcript& entry) {
                     return entry.audioPath && std::filesystem::is_regular_file(*entry.audioPath) &&
                            readFile(*entry.audioPath) == *bytes;
                 }));
            if (!kept)
                faults.push_back(
                    "the run said it kept " + place +
                    (bytes ? ", which no entry of the next start holds" : ", which was gone as it ended"));
        }
        if (cell.made && (change.typed || !there)) {
            // Not there: the run said that it is lost.
            // A quit the user asks for warns of it; one by a signal says it as it quits, or, cut short before
            // it can (a second signal, or its deadline passed), the run said it as the change was refused.
            bool saidLost = false;
            const std::string warned =
                change.typed ? "warned: " + change.place : "warned: the latest changes";
            if (asked(end))
                saidLost = timesIn(shown, warned + "\n") > 0 &&
                           (change.typed || holds(flat(readFile(files().unsaved())), after, changes));
            else if (change.typed)
                saidLost = timesIn(saidAtTheEnd, change.place) > 0;
            else
                saidLost = timesIn(saidAtTheEnd, "Lumaret: Quitting without your latest changes") > 0 ||
                           ((cutShort(end) || timesIn(shown, std::string(kGaveUp) + "\n") > 0) &&
                            (timesIn(saidBefore, "Lumaret: Could not save your changes") > 0 ||
                             timesIn(saidBefore, "Lumaret: Saving is disabled") > 0));
            if (!saidLost) {
                std::string lost;
                for (const std::string& path : changes)
                    lost += "\n  " + path;
                faults.push_back(
                    change.typed ? "what was typed in " + change.place + " is lost, and the run never said so"
                                 : "the change is not there after the next start, and the run never "
                                   "said that it is lost:" +
                                       lost);
            }
        }
        if (!faults.empty() || !cell.made)
            cell.seen = "--- the run showed:\n" + shown + "--- and said:\n" + said;
        return cell;
    }

    // The changes, from the program's own lists.
    std::vector<Change> changes() {
        std::vector<Change> found;
        // What the store reports as holding typed text, each typed into as its page does.
        const std::map<std::string, std::function<void(AppStore&)>> typing{
            {"Workflows/Save workflow", [](AppStore& s) { s.workflowDraft().name = "Typed workflow"; }},
            {"Workflows/Import as disabled workflow",
             [](AppStore& s) { s.sharedWorkflowJSON() = "{\"name\":"; }},
            {"Snippets/Save snippet",
             [](AppStore& s) {
                 s.updateLibrary([](LibraryState& library) {
                     library.snippets.push_back({platform::Uuid::random(), "typed", "Typed snippet"});
                 });
             }},
            {"Modes/Save mode",
             [](AppStore& s) {
                 s.updateLibrary([](LibraryState& library) { library.modes.at(0).name += " typed"; });
             }},
            {"Vocabulary/Save",
             [](AppStore& s) {
                 if (!s.library().vocabulary.empty())
                     s.editVocabularyEntry(s.library().vocabulary[0].id, "typed phrase", std::nullopt);
             }},
            {"Vocabulary/Add", [](AppStore& s) { s.vocabularyAddition().phrase = "Typed"; }},
            {"Configuration/Save settings",
             [](AppStore& s) {
                 s.editSettings("language", [](AppSettings& settings) { settings.language = "de"; });
             }},
            {"Models library/Save providers", [](AppStore& s) { s.setSpeechKey("typed-key"); }},
            {"Accuracy lab/", [](AppStore& s) { s.accuracyTexts().reference = "typed reference"; }},
        };
        storeLibrary(seeded({}));
        const AppStore& s = start();
        std::set<std::string> named;
        for (const UnsavedDrafts::Holder* holder : s.unsavedDrafts().reported()) {
            const std::string name = holder->place + "/" + holder->save;
            std::function<void(AppStore&)> type;
            // A question to a meeting is held by the page it was typed on, each page its own holder with no
            // Save (named again beside the page's own holder where the page has one, as Accuracy lab's).
            const std::optional<SidebarPage> page = platform::fromString<SidebarPage>(holder->place);
            if (const auto listed = typing.find(name); listed != typing.end() && !named.contains(name))
                type = listed->second;
            else if (holder->save.empty() && page)
                type = [page = *page](AppStore& typedIn) {
                    // A library refused at start shows no meeting to ask.
                    if (typedIn.library().history.empty())
                        return;
                    typedIn.setPage(page);
                    typedIn.typeMeetingQuestion(typedIn.library().history[0].id, "What did Dana decide?");
                };
            named.insert(name);
            if (!type) {
                ADD_FAILURE() << "typed text held in " << name << ", which the walk cannot type into";
                continue;
            }
            found.push_back({.name = "typed in " + name,
                             .typed = true,
                             .place = holder->place,
                             .holder = name,
                             .make = [type = std::move(type)](Running& run) { type(run.store); }});
        }
        store.reset();

        // The pages' saves.
        found.push_back({.name = "Vocabulary's Add", .make = [](Running& run) {
                             run.store.vocabularyAddition().phrase = "Lumaret";
                             run.store.updateLibrary([](LibraryState& library) {
                                 library.vocabulary.push_back({platform::Uuid::random(), "Lumaret", ""});
                             });
                             run.store.vocabularyAddition() = {};
                             run.store.saveLibrary();
                         }});
        found.push_back({.name = "a vocabulary entry's Save", .make = [](Running& run) {
                             if (run.store.library().vocabulary.empty())
                                 return;
                             const platform::Uuid id = run.store.library().vocabulary[0].id;
                             run.store.editVocabularyEntry(id, "kubernetes", "Kubernetes");
                             run.store.saveVocabularyEntry(0, id);
                         }});
        found.push_back({.name = "Save settings", .make = [](Running& run) {
                             run.store.editSettings("language",
                                                    [](AppSettings& settings) { settings.language = "de"; });
                             run.store.applyEditedSettings();
                         }});
        found.push_back({.name = "an edit of a transcript", .make = [](Running& run) {
                             if (run.store.library().history.empty())
                                 return;
                             run.store.saveTranscriptEdits(run.store.library().history[0],
                                                           "Send the report to Dana today.", {});
                         }});
        // The requests of local automation, each with arguments it finds something to change by.
        for (const std::string_view action : kAutomationActions)
            found.push_back({.name = "the automation's " + std::string(action),
                             .request = true,
                             .make = [action](Running& run) {
                                 const std::map<std::string, std::string> arguments{
                                     {"mode", run.store.library().modes.at(1).name},
                                     {"phrase", "kubectl"},
                                     {"replacement", "kube control"},
                                     {"trigger", "sig"},
                                     {"text", "Kind regards"}};
                                 run.store.applyAutomation({platform::Uuid::random(),
                                                            platform::Date::now().unixSeconds(),
                                                            std::string(action), arguments},
                                                           [show = run.show](const AutomationReply& reply) {
                                                               show("reply: " + reply.toJson().dump());
                                                           });
                             }});
        // A recording: its capture kept, transcribed and saved, its audio kept or not as the settings say. A
        // dictation takes fast dictation's road (its text from on-device speech as it records), a meeting the
        // road of every other recording (its text from whisper-cli once it is kept).
        const auto recording = [this](bool meeting) {
            return [this, meeting](Running& run) {
                const std::string id = platform::Uuid::random().string();
                const std::filesystem::path capture =
                    run.runFolder / ((meeting ? "meeting-microphone-" : "") + id + ".wav");
                run.doubles.recorder->source = speech();
                run.doubles.recorder->recordingFile = capture;
                run.doubles.meetingRecorder->source = speech();
                run.doubles.meetingRecorder->recordingFile = capture;
                run.doubles.streamingSpeech->finalTranscript = "Send the quarterly report to Dana tomorrow.";
                run.store.toggleRecording(meeting);
                run.queue.runUntilIdle();
                if (run.store.isRecording())
                    run.store.stopRecording();
            };
        };
        for (const bool retained : {true, false})
            found.push_back(
                {.name = retained ? "a dictation, its audio kept" : "a dictation, its audio not kept",
                 .seed =
                     [retained](LibraryState& library) {
                         library.settings.retainAudio = retained;
                         library.settings.fastOnDeviceDictation = true;
                         library.settings.fastDictationEngine = "apple";
                     },
                 .make = recording(false)});
        found.push_back({.name = "a meeting", .make = recording(true)});
        return found;
    }

    // A cell and the steps its run learned, as a process that ran it side by side hands them back.
    static platform::Json toJson(const Cell& cell, const std::vector<save_steps::Call>& steps = {}) {
        platform::Json learned = platform::Json::array();
        for (const save_steps::Call& step : steps)
            learned.push_back({step.step, step.refusal});
        return {{"step", cell.step},
                {"faults", cell.faults},
                {"seen", cell.seen},
                {"made", cell.made},
                {"steps", learned}};
    }
    static Cell cellOf(const platform::Json& json) {
        return {json.at("step").get<std::string>(), json.at("faults").get<std::vector<std::string>>(),
                json.at("seen").get<std::string>(), json.at("made").get<bool>()};
    }
    static std::vector<save_steps::Call> stepsOf(const platform::Json& json) {
        std::vector<save_steps::Call> steps;
        for (const platform::Json& step : json.at("steps"))
            steps.push_back({step.at(0).get<std::string>(), step.at(1).get<int>()});
        return steps;
    }

    // Does `work` for each of `count` cells in a few processes side by side, each forked from this one as it
    // is (the changes' code included) with a walk of its own, and gives back what each cell gave, in order.
    // A cell's run mostly waits (for its calls to be watched, for the programs it starts), so the processes
    // are as many as the processors, from two to four. As for each run's own fork, no other thread of this
    // process may be at work.
    std::vector<platform::Json>
    sideBySide(std::size_t count, const std::function<platform::Json(RunEndWalk&, std::size_t)>& work) {
        const std::filesystem::path results = dir / "cells";
        std::filesystem::remove_all(results);
        std::filesystem::create_directories(results);
        // The cells to take, each one's number once in a pipe that every process reads from.
        int cells[2];
        if (::pipe2(cells, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the pipe of the cells");
        for (std::uint32_t number = 0; number < count; ++number) {
            if (::write(cells[1], &number, sizeof number) != sizeof number)
                throw std::runtime_error("cannot hand out the cells");
        }
        ::close(cells[1]);
        const std::size_t processes = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
        std::vector<pid_t> started;
        std::cout.flush();
        std::fflush(nullptr); // what this process has written is not written again by the others
        for (std::size_t process = 0; process < std::min(processes, count); ++process) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                int status = 0;
                try {
                    RunEndWalk walk(end_);
                    const auto failures = [] {
                        return ::testing::UnitTest::GetInstance()
                            ->current_test_info()
                            ->result()
                            ->total_part_count();
                    };
                    std::uint32_t number = 0;
                    while (::read(cells[0], &number, sizeof number) == sizeof number) {
                        const int before = failures();
                        platform::Json done;
                        try {
                            done = work(walk, number);
                        } catch (const std::exception& error) {
                            done = toJson(
                                {.step = "?", .faults = {std::string("the cell failed: ") + error.what()}});
                        }
                        if (failures() != before) // what it checked on the way is written above
                            done["faults"].push_back("a check on the way failed");
                        writeFile(results / std::to_string(number),
                                  done.dump(-1, ' ', false, platform::Json::error_handler_t::replace));
                    }
                } catch (const std::exception& error) {
                    std::cout << "the cells' process failed: " << error.what() << "\n";
                    status = 1;
                }
                std::cout.flush();
                std::fflush(nullptr);
                ::_exit(status);
            }
            if (pid > 0)
                started.push_back(pid);
        }
        ::close(cells[0]);
        for (const pid_t pid : started)
            ::waitpid(pid, nullptr, 0);
        if (started.empty() && count > 0)
            throw std::runtime_error("cannot start the processes of the cells");
        std::vector<platform::Json> done;
        for (std::size_t number = 0; number < count; ++number) {
            const std::filesystem::path result = results / std::to_string(number);
            done.push_back(std::filesystem::exists(result)
                               ? platform::parseJson(readFile(result))
                               : toJson({.step = "?", .faults = {"the cell's process ended before it"}}));
        }
        return done;
    }

private:
    void TestBody() override {}

    RunEnd end_;
    testing_support::ScopedEnv cache_;
    std::filesystem::path tools_;
    std::filesystem::path whisper_;
};

class EveryChangeAtEveryRunEnd : public ::testing::TestWithParam<RunEnd> {};

// Each change, its saves refused at each step in turn and on a library refused from the start, and with
// nothing refused, ended as the run's end of this test says. First the run of each change with nothing
// refused, which learns the steps of its saves; then the others; each run side by side with others.
TEST_P(EveryChangeAtEveryRunEnd, TheChangeIsThereAfterTheNextStartOrTheRunSaidItIsLost) {
    const RunEnd end = GetParam();
    const auto began = std::chrono::steady_clock::now();
    RunEndWalk walk(end);
    std::vector<Change> changes;
    for (Change& change : walk.changes())
        if (end != RunEnd::kill || !change.typed) // a kill ends what only memory holds without a word: typed
            changes.push_back(std::move(change)); // text is warned of by a quit
    const std::vector<platform::Json> traced =
        walk.sideBySide(changes.size(), [&changes](RunEndWalk& in, std::size_t number) {
            std::vector<save_steps::Call> steps;
            const RunEndWalk::Cell cell = in.runCell(changes[number], std::nullopt, 1, false, &steps);
            return RunEndWalk::toJson(cell, steps);
        });
    struct Refused {
        std::size_t change;
        std::optional<save_steps::Call> step; // none: the library, from the start
        int occurrence = 1;
    };
    std::vector<Refused> refused;
    std::vector<std::vector<RunEndWalk::Cell>> walked(changes.size());
    for (std::size_t number = 0; number < changes.size(); ++number) {
        const Change& change = changes[number];
        const RunEndWalk::Cell cell = RunEndWalk::cellOf(traced[number]);
        if (!cell.made && change.request) {
            std::cout << change.name << " changes nothing the library holds\n";
            continue;
        }
        if (!cell.made) {
            ADD_FAILURE() << change.name << ": the change was never made\n" << cell.seen;
            continue;
        }
        walked[number].push_back(cell);
        std::map<std::string, int> occurrences;
        for (const save_steps::Call& step : RunEndWalk::stepsOf(traced[number]))
            refused.push_back({number, step, ++occurrences[step.step]});
        refused.push_back({number, std::nullopt});
    }
    const std::vector<platform::Json> others = walk.sideBySide(refused.size(), [&](RunEndWalk& in,
                                                                                   std::size_t number) {
        const Refused& cell = refused[number];
        return RunEndWalk::toJson(in.runCell(changes[cell.change], cell.step, cell.occurrence, !cell.step));
    });
    for (std::size_t number = 0; number < refused.size(); ++number)
        walked[refused[number].change].push_back(RunEndWalk::cellOf(others[number]));

    std::size_t cells = 0, failing = 0;
    for (std::size_t number = 0; number < changes.size(); ++number) {
        if (walked[number].empty())
            continue;
        const Change& change = changes[number];
        SCOPED_TRACE(change.name);
        std::cout << change.name << ": " << walked[number].size() << " cells\n";
        for (const RunEndWalk::Cell& cell : walked[number]) {
            ++cells;
            if (!cell.faults.empty())
                ++failing;
            for (const std::string& fault : cell.faults) {
                std::cout << "failing: " << change.name << " | " << cell.step << " | " << fault << "\n";
                ADD_FAILURE() << cell.step << ": " << fault << "\n" << cell.seen;
            }
        }
    }
    std::cout
        << nameOf(end) << ": " << cells << " cells, " << failing << " failing, in "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
        << " s\n";
}

INSTANTIATE_TEST_SUITE_P(QuitAnyway, EveryChangeAtEveryRunEnd, ::testing::Values(RunEnd::quitAnyway));
INSTANTIATE_TEST_SUITE_P(ControlQPastItsDeadline, EveryChangeAtEveryRunEnd,
                         ::testing::Values(RunEnd::controlQPastItsDeadline));
INSTANTIATE_TEST_SUITE_P(Termination, EveryChangeAtEveryRunEnd, ::testing::Values(RunEnd::termination));
INSTANTIATE_TEST_SUITE_P(SecondSignal, EveryChangeAtEveryRunEnd, ::testing::Values(RunEnd::secondSignal));
INSTANTIATE_TEST_SUITE_P(Kill, EveryChangeAtEveryRunEnd, ::testing::Values(RunEnd::kill));

} // namespace
} // namespace vellorquin
