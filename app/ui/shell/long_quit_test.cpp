#include "app/ui/shell/main_window.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/tray_menu.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/single_instance.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <csignal>
#include <future>
#include <memory>
#include <set>

namespace vellorquin::ui {
namespace {

// Something a test lets end when it chooses: the quit's deadline, or the work its cleanup waits for.
struct Held {
    std::function<void(bool)> resume;
    int started = 0;
};

platform::Task<void> heldUntilLetGo(std::shared_ptr<Held> held) {
    ++held->started;
    auto waiting = platform::resumeWith<bool>(
        [held](std::function<void(bool)> resume) { held->resume = std::move(resume); });
    co_await waiting;
}

// A processing that ignores its cancel until the test lets it end, as a long mix or a slow disk does.
platform::Task<void> heldProcessing(std::shared_ptr<Held> held) {
    auto& queue = co_await platform::currentQueue();
    auto work = platform::spawn(queue, [held] { return heldUntilLetGo(held); });
    co_await work.completion();
}

// The captions of the controls that start a capture.
const std::set<QString> kStarts = {QStringLiteral("Start recording"), QStringLiteral("Record meeting"),
                                   QStringLiteral("Record")};

class LongQuitTest : public PageTest {
protected:
    LongQuitTest() {
        realServices = [this](AppStore::Services& services) {
            services.processRecording = [held = work](AppStore&, ProcessingJob) {
                return heldProcessing(held);
            };
        };
    }

    // A start afresh, whose quit's deadline passes when the test lets it, with processing that lasts until
    // the test lets it end: the quit's cleanup waits for it.
    void startWithLongWork() {
        application.reset();
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        deadline = std::make_shared<Held>();
        work = std::make_shared<Held>();
        quits = 0;
        realDesktop = [this](Application::Desktop& desktop) {
            desktop.quitDeadline = [held = deadline] { return heldUntilLetGo(held); };
        };
        start();
        application->showWindow();
        settle();
        const auto file = dir / "a.wav";
        testing_support::writeFile(file, "audio");
        store().process({.audio = file});
        settle();
        ASSERT_TRUE(store().isProcessing());
    }
    static void letGo(Held& held) {
        if (held.resume)
            std::exchange(held.resume, {})(true);
    }
    MenuContents& trayMenu() {
        MenuContents& contents = application->tray().menu();
        contents.rebuild();
        return contents;
    }

    // What the window shows while the quit waits: the quit's progress for the status, and no control that
    // starts a capture as if nothing ran, in the menus, the tray, or on the page shown (on every page when
    // `everyPage`).
    void expectAQuitThatWaits(bool everyPage = false) {
        EXPECT_EQ(application->window().statusText()->text().toStdString(), AppStore::kQuittingOnceProcessed);
        EXPECT_EQ(trayMenu().statusItem()->text().toStdString(), AppStore::kQuittingOnceProcessed);
        EXPECT_FALSE(application->window().recordAction()->isEnabled());
        EXPECT_FALSE(trayMenu().recordItem()->isEnabled());
        const SidebarPage was = store().page();
        const std::vector<SidebarPage> pages =
            everyPage ? application->window().sidebar().pages() : std::vector<SidebarPage>{was};
        for (const SidebarPage page : pages) {
            store().setPage(page);
            settle();
            QWidget& shown = *application->window().pageWidget();
            for (QAbstractButton* button : shown.findChildren<QAbstractButton*>()) {
                if (kStarts.contains(button->text()) || button->text() == QStringLiteral("Cancel")) {
                    EXPECT_FALSE(button->isEnabled() && button->isVisibleTo(&shown))
                        << button->text().toStdString() << " on " << platform::toString(page);
                }
            }
        }
        store().setPage(was);
        settle();
    }

    std::shared_ptr<Held> deadline = std::make_shared<Held>();
    std::shared_ptr<Held> work = std::make_shared<Held>();
};

// Every way to ask for the quit, over a cleanup whose work lasts as long as the test holds it, followed by
// every further request and by the deadline: a quit only the user asked for waits for the work however long
// it takes, showing what it waits for, and then quits, once. A termination signal or the session's end starts
// the deadline, at which the quit gives up, saying why and what the work leaves; a second termination signal
// gives up at once. The window is never left half quit: it quits, or it is still waiting for the work.
TEST_F(LongQuitTest, EveryRequestOverALongQuitEndsItOnceTheWorkIsDoneOrGivesUpSayingWhatItLeaves) {
    struct Way {
        const char* name;
        std::function<void()> ask;
        bool signal;
        bool system;
    };
    const Way ways[] = {
        {"Control+Q", [this] { application->window().quitAction()->trigger(); }, false, false},
        {"the tray's Quit", [this] { trayMenu().quitItem()->trigger(); }, false, false},
        {"SIGTERM", [this] { application->quit().terminationSignal(SIGTERM); }, true, true},
        {"SIGINT", [this] { application->quit().terminationSignal(SIGINT); }, true, true},
        {"the session's end", [this] { application->quit().sessionEnding(); }, false, true},
    };
    const std::string gaveUp = "Lumaret: Quitting before the quit's work has ended (";
    for (const Way& first : ways) {
        for (const Way* then : {static_cast<const Way*>(nullptr), &ways[0], &ways[1], &ways[2], &ways[4]}) {
            SCOPED_TRACE(std::string(first.name) + ", then " + (then ? then->name : "nothing"));
            startWithLongWork();

            ::testing::internal::CaptureStderr();
            first.ask();
            settle();
            EXPECT_EQ(quits, 0);
            expectAQuitThatWaits(then == nullptr);
            if (then) {
                then->ask();
                settle();
            }
            const bool secondSignal = first.signal && then && then->signal;
            EXPECT_EQ(quits, secondSignal ? 1 : 0);
            const bool deadlineRuns = first.system || (then && then->system);
            EXPECT_EQ(deadline->started, deadlineRuns ? 1 : 0) << "one deadline, and only for the system";
            if (!secondSignal)
                expectAQuitThatWaits();

            letGo(*deadline);
            settle();
            const bool gaveUpAtTheDeadline = deadlineRuns && !secondSignal;
            EXPECT_EQ(quits, secondSignal || gaveUpAtTheDeadline ? 1 : 0);
            letGo(*work);
            EXPECT_TRUE(settleUntil([&] { return !store().isProcessing(); }));
            settle();
            EXPECT_EQ(quits, 1) << "quits once the work has ended, if not before";
            const std::string said = ::testing::internal::GetCapturedStderr();
            const std::string why = secondSignal          ? "a second termination signal came"
                                    : gaveUpAtTheDeadline ? "its deadline passed"
                                                          : "";
            if (why.empty()) {
                EXPECT_EQ(said.find(gaveUp), std::string::npos) << said;
            } else {
                EXPECT_NE(said.find(gaveUp + why + ").\n"), std::string::npos) << said;
                EXPECT_EQ(said.find(gaveUp), said.rfind(gaveUp)) << "said once:\n" << said;
            }
        }
    }
}

// The warning about what a quit would lose asks the user; a termination signal or the session's end does not
// ask: the quit it begins closes the warning, which would otherwise stand over a window that is quitting.
TEST_F(LongQuitTest, AQuitThatDoesNotAskClosesTheWarningOverTheWindow) {
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "a termination signal" : "the session's end");
        startWithLongWork();
        store().unsavedDrafts().report({"Accuracy lab", "", [] { return true; }});
        application->window().quitAction()->trigger();
        settle();
        const QPointer<QMessageBox> warning = application->quit().unsavedChangesWarning();
        ASSERT_NE(warning, nullptr);
        if (signal)
            application->quit().terminationSignal(SIGTERM);
        else
            application->quit().sessionEnding();
        settle();
        EXPECT_TRUE(!warning || !warning->isVisible());
        EXPECT_TRUE(store().isTerminating());
        expectAQuitThatWaits();
        letGo(*work);
        EXPECT_TRUE(settleUntil([&] { return quits == 1; }));
    }
}

// An event loop ended by something else than the quit (the session manager) while the cleanup still runs:
// what the cleanup leaves is said, once; a loop the quit ended says nothing more.
TEST_F(LongQuitTest, AnEventLoopEndedUnderTheQuitSaysWhatItLeaves) {
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "after the quit ended it" : "under the quit");
        startWithLongWork();
        application->window().quitAction()->trigger();
        settle();
        if (quitFirst) {
            letGo(*work);
            ASSERT_TRUE(settleUntil([&] { return quits == 1; }));
        }
        ::testing::internal::CaptureStderr();
        application->quit().eventLoopEnded();
        application->quit().eventLoopEnded();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, quitFirst
                            ? ""
                            : "Lumaret: Quitting before the quit's work has ended (the session ended).\n");
        letGo(*work);
        settle();
    }
}

// The program's instance, wired as the program wires it (the arguments of later starts to the application,
// its listening stopped once the quit begins), at each phase of a quit, whichever way it was asked for: it
// answers a later start before the quit; from the quit's first instant, while its cleanup runs and once it
// has quit, it answers none and gives the store nothing, and the later start waits for its end, to go on as
// the instance then (here it stops waiting, as a signal makes it).
TEST_F(LongQuitTest, FromTheQuitsFirstInstantLaterStartsAreLeftTheirArguments) {
    using Forwarded = platform::SingleInstance::Forwarded;
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Control+Q", [this] { application->window().quitAction()->trigger(); }},
        {"the tray's Quit", [this] { trayMenu().quitItem()->trigger(); }},
        {"SIGTERM", [this] { application->quit().terminationSignal(SIGTERM); }},
        {"SIGINT", [this] { application->quit().terminationSignal(SIGINT); }},
        {"the session's end", [this] { application->quit().sessionEnding(); }},
    };
    const QString socket = platform::qtText((dir / "lumaret.socket").string());
    // A later start, on a thread of its own as in its own process; one that waits for the instance's end
    // stops at its second look.
    const auto laterStart = [&](const QStringList& arguments) {
        auto forwarded = std::async(std::launch::async, [&] {
            int looks = 0;
            return platform::SingleInstance(socket).forward(
                arguments, 3000, [&](platform::SingleInstance::Wait wait) {
                    return wait == platform::SingleInstance::Wait::forItsEnd && ++looks < 2;
                });
        });
        EXPECT_TRUE(settleUntil(
            [&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            120'000));
        return forwarded.get();
    };
    for (const auto& [name, ask] : ways) {
        SCOPED_TRACE(name);
        startWithLongWork();
        platform::SingleInstance instance(socket);
        ASSERT_TRUE(instance.listen([this](const QStringList& urls) { application->open(urls); }));
        application->quit().setQuitBegins([&instance] { instance.stopListening(); });
        EXPECT_EQ(laterStart({}), Forwarded::delivered) << "answered before the quit";

        ask();
        settle();
        EXPECT_EQ(laterStart({QStringLiteral("vellorquin://start")}), Forwarded::stopped)
            << "while the cleanup runs";
        letGo(*deadline);
        letGo(*work);
        ASSERT_TRUE(settleUntil([&] { return quits == 1; }));
        EXPECT_EQ(laterStart({QStringLiteral("vellorquin://start")}), Forwarded::stopped)
            << "once it has quit";
        EXPECT_FALSE(store().pendingExternalCommand().has_value()) << "the store was given nothing";
        application.reset(); // before the instance its quit stops
    }
}

// A cleanup the user waits for may never end: a further request of the user over it (Control+Q, the tray's
// Quit), over a quit the user or a termination signal began, asks whether to quit now, saying what that
// leaves. Keep Waiting changes nothing; Quit Now gives up on the cleanup, saying why and what it leaves on
// standard error, bounds the program's end and quits, once.
TEST_F(LongQuitTest, AFurtherRequestOverAQuitThatWaitsAsksToQuitNowSayingWhatItLeaves) {
    struct Way {
        const char* name;
        std::function<void()> ask;
    };
    const Way firsts[] = {
        {"Control+Q", [this] { application->window().quitAction()->trigger(); }},
        {"SIGTERM", [this] { application->quit().terminationSignal(SIGTERM); }},
    };
    const Way thens[] = {
        {"Control+Q", [this] { application->window().quitAction()->trigger(); }},
        {"the tray's Quit", [this] { trayMenu().quitItem()->trigger(); }},
    };
    const auto press = [](QMessageBox& question, const QString& name) {
        for (QAbstractButton* button : question.buttons())
            if (button->text() == name)
                button->click();
    };
    for (const Way& first : firsts) {
        for (const Way& then : thens) {
            SCOPED_TRACE(std::string(first.name) + ", then " + then.name);
            startWithLongWork();
            int bounded = 0;
            application->quit().setQuitNowChosen([&bounded] { ++bounded; });
            first.ask();
            settle();
            EXPECT_EQ(application->quit().quitNowQuestion(), nullptr) << "the first request does not ask";
            then.ask();
            settle();
            QPointer<QMessageBox> question = application->quit().quitNowQuestion();
            ASSERT_NE(question, nullptr);
            EXPECT_TRUE(question->isVisible());
            EXPECT_EQ(question->informativeText().toStdString(),
                      "Nothing that is saved is lost; what Lumaret is still doing stops.");
            press(*question, QStringLiteral("Keep Waiting"));
            settle();
            EXPECT_EQ(quits, 0);
            EXPECT_TRUE(!question || !question->isVisible());
            expectAQuitThatWaits();

            then.ask();
            settle();
            question = application->quit().quitNowQuestion();
            ASSERT_NE(question, nullptr);
            ::testing::internal::CaptureStderr();
            press(*question, QStringLiteral("Quit Now"));
            settle();
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "Lumaret: Quitting before the quit's work has ended (Quit Now was chosen).\n");
            EXPECT_EQ(quits, 1);
            EXPECT_EQ(bounded, 1) << "the program's end is bounded";
            letGo(*deadline);
            letGo(*work);
            EXPECT_TRUE(settleUntil([&] { return !store().isProcessing(); }));
            settle();
            EXPECT_EQ(quits, 1) << "quits once";
        }
    }
}

} // namespace
} // namespace vellorquin::ui
