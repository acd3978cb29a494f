#include "app/core/app_store.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/history_formats.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/transcript_card.h"
#include "platform/json.h"
#include "testing/local_http_server.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <atomic>

namespace vellorquin::ui {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// An OpenAI-compatible chat-completions server on 127.0.0.1 that answers every request with one text.
class LanguageModelServer {
public:
    explicit LanguageModelServer(std::string answer) : answer_(std::move(answer)) {
        server_.routes().Post("/v1/chat/completions", [this](const httplib::Request&,
                                                             httplib::Response& response) {
            ++requests_;
            const platform::Json reply = {
                {"choices",
                 platform::Json::array({{{"finish_reason", "stop"}, {"message", {{"content", answer_}}}}})}};
            response.set_content(reply.dump(), "application/json");
        });
        serving_ = server_.start();
    }
    std::string endpoint() const { return server_.url("/v1/chat/completions"); }
    int requests() const { return requests_; }

private:
    testing_support::NoProxyEnvironment noProxy_;
    testing_support::LocalHttpServer server_;
    std::string answer_;
    std::atomic<int> requests_ = 0;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

// 2026-01-05 15:04:30 UTC.
const platform::Date kRecorded = platform::Date::fromUnixSeconds(1767625470);

class TranscriptCardTest : public PageTest {
protected:
    Transcript dictation(std::string text) {
        Transcript entry;
        entry.date = kRecorded;
        entry.title = text.substr(0, 64);
        entry.raw = text;
        entry.text = std::move(text);
        entry.mode = "Dictation";
        entry.duration = 65;
        return entry;
    }
    Transcript meeting() {
        Transcript entry = dictation("Dana will ship the beta on Friday.");
        entry.title = "Roadmap review";
        entry.mode = "Meeting";
        entry.isMeeting = true;
        entry.segments =
            std::vector<TranscriptionSegment>{{0, 2.5, "Dana will ship the beta on Friday.", "Speaker 1"}};
        return entry;
    }
    // A recording the application keeps in its own recordings folder.
    std::string recording(const std::string& name) {
        const auto file = library() / "Recordings" / name;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, "RIFF audio");
        return file.string();
    }
    // The entries become the saved history; a card shows the first one.
    TranscriptCard& card(std::vector<Transcript> entries) {
        if (!application)
            start();
        store().updateLibrary([&](LibraryState& library) { library.history = entries; });
        saveNow();
        return add(entries.front());
    }
    TranscriptCard& add(const Transcript& entry) {
        cards_.push_back(std::make_unique<TranscriptCard>(
            store(), [this](const std::string& text) { copied.push_back(text); }, entry));
        return *cards_.back();
    }
    const TranscriptHistory& history() { return store().library().history; }

private:
    std::vector<std::unique_ptr<TranscriptCard>> cards_; // before the store goes
};

TEST_F(TranscriptCardTest, OffersWhatTheKindOfEntryAllows) {
    struct Case {
        const char* name;
        std::function<void(Transcript&)> entry;
        bool expanded;
        bool hasText;   // copy, export and edit; the notice otherwise
        bool applyMode; // apply selected mode
        bool original;  // the "Original transcript" group
        bool segments;  // the "Timestamped transcript" group
        bool questions; // the meeting's question area
        bool audio;     // the audio row
        const char* again;
        const char* duration; // nullptr: hidden
    } cases[] = {
        {"finished dictation", [](Transcript&) {}, true, true, true, false, false, false, true,
         "Transcribe again…", "1:05"},
        {"rewritten dictation with segments",
         [](Transcript& e) {
             e.text = "Send the report to Dana.";
             e.segments = std::vector<TranscriptionSegment>{{0, 1, "send the report", std::nullopt}};
         },
         true, true, true, true, true, false, true, "Transcribe again…", "1:05"},
        {"the same, collapsed",
         [](Transcript& e) {
             e.text = "Send the report to Dana.";
             e.segments = std::vector<TranscriptionSegment>{{0, 1, "send the report", std::nullopt}};
         },
         false, true, true, false, false, false, true, "Transcribe again…", "1:05"},
        {"awaiting transcription",
         [](Transcript& e) {
             e.text.clear();
             e.raw.clear();
             e.duration = 0;
         },
         true, false, false, false, false, false, true, "Retry transcription", nullptr},
        {"recognised but without a final text", [](Transcript& e) { e.text.clear(); }, true, false, true,
         true, false, false, true, "Transcribe again…", "1:05"},
        {"a text of spaces counts as text", [](Transcript& e) { e.text = "   "; }, false, true, true, false,
         false, false, true, "Transcribe again…", "1:05"},
        {"recording removed", [](Transcript& e) { e.audioPath = "/nonexistent/Recordings/gone.wav"; }, true,
         true, true, false, false, false, false, nullptr, nullptr},
        {"recording never kept", [](Transcript& e) { e.audioPath.reset(); }, true, true, true, false, false,
         false, false, nullptr, nullptr},
        {"meeting with recognition", [](Transcript& e) { e.isMeeting = true; }, true, true, true, false,
         false, true, true, "Transcribe again…", "1:05"},
        {"meeting without recognition",
         [](Transcript& e) {
             e.isMeeting = true;
             e.raw.clear();
         },
         true, true, false, false, false, false, true, "Retry transcription", "1:05"},
    };
    start();
    const std::string audio = recording("a.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript entry = dictation("send the report");
        entry.audioPath = audio;
        c.entry(entry);
        TranscriptCard& shown = add(entry);
        if (c.expanded)
            shown.expandButton()->click();
        EXPECT_EQ(shown.expanded(), c.expanded);
        EXPECT_EQ(shown.expandButton()->toolTip(),
                  c.expanded ? QStringLiteral("Collapse transcript") : QStringLiteral("Expand transcript"));
        EXPECT_EQ(shown.copyButton()->isEnabled(), c.hasText);
        EXPECT_EQ(shown.exportButton()->isEnabled(), c.hasText);
        EXPECT_EQ(shown.editAction()->isEnabled(), c.hasText);
        EXPECT_EQ(shown.applyModeAction()->isEnabled(), c.applyMode);
        EXPECT_TRUE(shown.deleteAction()->isEnabled());
        EXPECT_EQ(shown.bodyText()->isHidden(), !c.hasText);
        EXPECT_EQ(shown.awaitingNotice()->isHidden(), c.hasText);
        EXPECT_EQ(!shown.originalGroup()->isHidden(), c.original);
        EXPECT_FALSE(shown.originalGroup()->isOpen()) << "groups start closed";
        EXPECT_EQ(!shown.segmentsGroup()->isHidden(), c.segments);
        EXPECT_EQ(!shown.questionArea()->isHidden(), c.questions);
        EXPECT_EQ(!shown.audioRow()->isHidden(), c.audio);
        if (c.again) {
            EXPECT_EQ(shown.transcribeAgainButton()->text().toStdString(), c.again);
        }
        EXPECT_EQ(shown.durationText()->isVisibleTo(&shown), c.duration != nullptr);
        if (c.duration) {
            EXPECT_EQ(shown.durationText()->text().toStdString(), c.duration);
        }
        EXPECT_EQ(shown.metaText()->text(), historyDate(kRecorded) + QStringLiteral("  ·  Dictation"));
    }
}

TEST_F(TranscriptCardTest, TimestampedRowsShowTheStartAndTheSpeaker) {
    Transcript entry = meeting();
    entry.segments = std::vector<TranscriptionSegment>{{75.4, 80, "We ship on Friday.", "Speaker 1"},
                                                       {3605, 3610, "Agreed.", std::nullopt}};
    TranscriptCard& shown = card({entry});
    shown.expandButton()->click();
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("1:15"), QStringLiteral("Speaker 1: We ship on Friday.")},
        {QStringLiteral("60:05"), QStringLiteral("Agreed.")}};
    EXPECT_EQ(shown.segmentRows(), expected);
}

TEST_F(TranscriptCardTest, CopiesAndExportsTheFinalTextEvenWhileTheStoreIsBusy) {
    Transcript entry = dictation("send the report");
    entry.text = "Send the report to Dana.";
    TranscriptCard& shown = card({entry});
    store().setIsProcessing(true);
    settle();
    ASSERT_TRUE(shown.copyButton()->isEnabled());
    shown.copyButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Send the report to Dana."});

    const auto file = dir / "exported.txt";
    doubles->fileChooser->answerSave(file);
    ASSERT_TRUE(shown.exportButton()->isEnabled());
    shown.exportButton()->click();
    EXPECT_EQ(readFile(file), "Send the report to Dana.");
    ASSERT_EQ(doubles->fileChooser->saveRequests().size(), 1u);
    const platform::SaveFileRequest& request = doubles->fileChooser->saveRequests()[0];
    EXPECT_EQ(request.proposedName, "Lumaret-2026-01-05.txt");
    EXPECT_EQ(request.allowedTypes, std::vector<platform::FileType>{platform::FileType::plainText});

    std::filesystem::remove(file);
    shown.exportButton()->click(); // cancelled in the chooser
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(store().error().has_value());
    store().setIsProcessing(false);
}

TEST_F(TranscriptCardTest, WhileTheStoreIsBusyOnlyExpandCopyAndExportStayAvailable) {
    Transcript entry = meeting();
    entry.audioPath = recording("meeting.wav");
    TranscriptCard& shown = card({entry});
    shown.expandButton()->click();
    shown.questionField()->setText(QStringLiteral("What did Dana promise?"));
    EXPECT_TRUE(shown.askButton()->isEnabled());

    store().setIsProcessing(true);
    settle();
    EXPECT_FALSE(shown.menuButton()->isEnabled());
    EXPECT_FALSE(shown.audioRow()->isEnabled());
    EXPECT_FALSE(shown.askButton()->isEnabled());
    EXPECT_FALSE(shown.regenerateButton()->isEnabled());
    EXPECT_TRUE(shown.expandButton()->isEnabled());
    EXPECT_TRUE(shown.copyButton()->isEnabled());
    EXPECT_TRUE(shown.exportButton()->isEnabled());
    store().setIsProcessing(false);
}

// Assistive technologies read every control of the card by a name: the buttons that show only a symbol
// are named after what they do.
TEST_F(TranscriptCardTest, EveryControlHasAName) {
    Transcript entry = meeting();
    entry.raw = "dana will ship the beta on friday";
    entry.audioPath = recording("meeting.wav");
    TranscriptCard& shown = card({entry});
    EXPECT_EQ(accessibleName(shown.expandButton()), QStringLiteral("Expand transcript"));
    EXPECT_EQ(accessibleName(shown.copyButton()), QStringLiteral("Copy transcript"));
    EXPECT_EQ(accessibleName(shown.exportButton()), QStringLiteral("Export transcript"));
    EXPECT_EQ(accessibleName(shown.menuButton()), QStringLiteral("More actions"));
    shown.expandButton()->click();
    EXPECT_EQ(accessibleName(shown.expandButton()), QStringLiteral("Collapse transcript"));
    for (QWidget* control : shown.findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) && control->isVisibleTo(&shown)) {
            EXPECT_FALSE(accessibleName(control).isEmpty()) << control->metaObject()->className();
        }
    }
}

TEST_F(TranscriptCardTest, DeletingAsksFirstThenRemovesTheEntryAndItsRecording) {
    Transcript entry = dictation("send the report");
    entry.audioPath = recording("a.wav");
    Transcript other = dictation("call Dana");
    TranscriptCard& shown = card({entry, other});

    shown.deleteAction()->trigger();
    QMessageBox* confirmation = shown.deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Delete this transcript and its retained recording?"));
    EXPECT_EQ(confirmation->informativeText(),
              QStringLiteral("Imported original files are kept. This cannot be undone."));
    confirmation->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(history().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(*entry.audioPath));

    shown.deleteAction()->trigger();
    confirmation = shown.deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete transcript"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirmation->buttonRole(confirm), QMessageBox::DestructiveRole);
    confirm->click();
    settle();
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].id, other.id);
    ASSERT_EQ(savedLibrary()->history.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(*entry.audioPath)) << "the application's own recording goes with it";
}

TEST_F(TranscriptCardTest, PlaybackLabelsFollowTheStore) {
    Transcript first = dictation("send the report");
    first.audioPath = recording("a.wav");
    Transcript second = dictation("call Dana");
    second.audioPath = recording("b.wav");
    TranscriptCard& a = card({first, second});
    TranscriptCard& b = add(second);
    EXPECT_EQ(a.playButton()->text(), QStringLiteral("Play audio"));

    a.playButton()->click();
    settle();
    EXPECT_EQ(store().playingTranscriptID(), first.id);
    EXPECT_EQ(a.playButton()->text(), QStringLiteral("Stop playback"));
    EXPECT_EQ(b.playButton()->text(), QStringLiteral("Play audio"));

    b.playButton()->click(); // stops the other playback first
    settle();
    EXPECT_EQ(store().playingTranscriptID(), second.id);
    EXPECT_EQ(a.playButton()->text(), QStringLiteral("Play audio"));
    EXPECT_EQ(b.playButton()->text(), QStringLiteral("Stop playback"));
    EXPECT_EQ(doubles->playback.playingPlayers(), 1);

    b.playButton()->click();
    settle();
    EXPECT_FALSE(store().playingTranscriptID().has_value());
    EXPECT_EQ(b.playButton()->text(), QStringLiteral("Play audio"));

    a.playButton()->click();
    doubles->playback.finishPlaying(); // the end of the file
    ASSERT_TRUE(settleUntil([&] { return !store().playingTranscriptID().has_value(); }));
    settle();
    EXPECT_EQ(a.playButton()->text(), QStringLiteral("Play audio"));
}

TEST_F(TranscriptCardTest, TranscribingAgainAsksOnlyWhenThereIsATranscriptToReplace) {
    Transcript awaiting = dictation("");
    awaiting.audioPath = recording("awaiting.wav");
    Transcript finished = dictation("send the report");
    finished.audioPath = recording("finished.wav");
    TranscriptCard& retry = card({awaiting, finished});
    TranscriptCard& again = add(finished);

    retry.transcribeAgainButton()->click();
    EXPECT_EQ(retry.replaceConfirmation(), nullptr);
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    EXPECT_EQ(doubles->processing.jobs()[0].replacing, awaiting.id);
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    settle();

    again.transcribeAgainButton()->click();
    QMessageBox* confirmation = again.replaceConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Replace this transcript?"));
    EXPECT_EQ(
        confirmation->informativeText().toStdString(),
        "The saved audio will be processed using the current provider settings and the selected mode (" +
            store().selectedMode().name + ").");
    confirmation->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(doubles->processing.jobs().size(), 1u) << "cancelled: nothing runs";

    again.transcribeAgainButton()->click();
    confirmation = again.replaceConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Transcribe again"))
            button->click();
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 2; }));
    EXPECT_EQ(doubles->processing.jobs()[1].replacing, finished.id);
    EXPECT_EQ(doubles->processing.jobs()[1].audioPath, std::filesystem::path(*finished.audioPath));
}

TEST_F(TranscriptCardTest, AMeetingAnswersAQuestionThroughTheLanguageModel) {
    LanguageModelServer server("Dana promised the beta on Friday (Speaker 1).");
    start();
    store().updateLibrary([&](LibraryState& library) {
        library.settings.rewriteEndpoint = server.endpoint();
        library.settings.rewriteModel = "llama3";
    });
    TranscriptCard& shown = card({meeting()});
    shown.expandButton()->click();
    EXPECT_TRUE(shown.answerText()->isHidden());

    shown.questionField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(shown.askButton()->isEnabled()) << "a question of spaces";
    shown.questionField()->setText(QStringLiteral("What did Dana promise?"));
    ASSERT_TRUE(shown.askButton()->isEnabled());
    shown.askButton()->click();
    EXPECT_EQ(store().status(), "Reading meeting transcript…");
    ASSERT_TRUE(settleUntil([&] { return store().status() == "Meeting answer ready"; })) << store().status();
    settle();
    EXPECT_EQ(server.requests(), 1);
    EXPECT_FALSE(shown.answerText()->isHidden());
    EXPECT_EQ(shown.answerText()->text(), QStringLiteral("Dana promised the beta on Friday (Speaker 1)."));
    EXPECT_EQ(shown.questionField()->text(), QStringLiteral("What did Dana promise?"))
        << "the field keeps it";

    shown.copyAnswerButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Dana promised the beta on Friday (Speaker 1)."});

    // New notes from the selected template replace the meeting's text; its title stays.
    shown.regenerateButton()->click();
    EXPECT_EQ(store().status(), "Formatting saved transcript…");
    ASSERT_TRUE(settleUntil([&] { return store().status() == "Transcript updated"; })) << store().status();
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(history().at(0).text, "Dana promised the beta on Friday (Speaker 1).");
    EXPECT_EQ(history().at(0).title, "Roadmap review");
}

// A question typed to a meeting belongs to the meeting, not to the card: a card made again for it (its page
// shown again), or a card handed the meeting, shows it. Until its answer has come it is warned of by a quit,
// named by the page it was typed on; typed over after the answer, it is again.
TEST_F(TranscriptCardTest, AQuestionTypedToAMeetingWaitsForItsAnswerWhereverItsCardIsShown) {
    LanguageModelServer server("Dana promised the beta on Friday (Speaker 1).");
    start();
    store().updateLibrary([&](LibraryState& library) {
        library.settings.rewriteEndpoint = server.endpoint();
        library.settings.rewriteModel = "llama3";
    });
    Transcript other = meeting();
    other.id = platform::Uuid::random();
    other.title = "Budget";
    const auto warnedOf = [&] {
        std::vector<std::string> places;
        for (const UnsavedDrafts::Holder* holder : store().unsavedDrafts().holding())
            places.push_back(holder->place + (holder->save.empty() ? "" : " / " + holder->save));
        return places;
    };
    store().setPage(SidebarPage::meetings);
    settle();
    TranscriptCard& first = card({meeting(), other});
    first.questionField()->setText(QStringLiteral("What did Dana promise?"));
    EXPECT_EQ(warnedOf(), std::vector<std::string>{"Meetings"});

    TranscriptCard& again = add(history().at(0));
    EXPECT_EQ(again.questionField()->text(), QStringLiteral("What did Dana promise?"));
    again.setEntry(history().at(1));
    EXPECT_EQ(again.questionField()->text(), QString()) << "another meeting's question";
    store().setPage(SidebarPage::home);
    settle();
    again.questionField()->setText(QStringLiteral("How much?"));
    EXPECT_EQ(warnedOf(), (std::vector<std::string>{"Home", "Meetings"}));
    again.setEntry(history().at(0));
    EXPECT_EQ(again.questionField()->text(), QStringLiteral("What did Dana promise?"));

    again.expandButton()->click();
    ASSERT_TRUE(again.askButton()->isEnabled());
    again.askButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().status() == "Meeting answer ready"; })) << store().status();
    EXPECT_EQ(warnedOf(), std::vector<std::string>{"Home"}) << "the other meeting's waits still";
    EXPECT_EQ(add(history().at(0)).questionField()->text(), QStringLiteral("What did Dana promise?"))
        << "the field keeps it";
    again.questionField()->setText(QStringLiteral("What did Dana promise, and when?"));
    EXPECT_EQ(warnedOf(), (std::vector<std::string>{"Home"}));
    store().setPage(SidebarPage::meetings);
    settle();
    again.questionField()->setText(QStringLiteral("What did Dana promise, and when? "));
    EXPECT_EQ(warnedOf(), (std::vector<std::string>{"Home", "Meetings"}));
    again.questionField()->clear();
    add(history().at(1)).questionField()->clear();
    EXPECT_TRUE(warnedOf().empty());
}

} // namespace
} // namespace vellorquin::ui

namespace vellorquin::ui {
namespace {

// A long meeting transcript: `sentences` numbered sentences in one paragraph, or one a line.
std::string longText(int sentences, const char* between) {
    std::string text;
    for (int i = 0; i < sentences; ++i)
        text += (i == 0 ? "" : between) + ("Sentence number " + std::to_string(i) + " of the meeting.");
    return text;
}

TEST_F(TranscriptCardTest, CollapsedTheBodyHoldsOnlyTheStartOfALongTextThatItsLinesCanShow) {
    struct Case {
        const char* name;
        std::string text;
        qsizetype longest; // the most the collapsed body may hold at 600 px
    } cases[] = {
        {"one paragraph", longText(1000, " "), 5 * 600},
        {"a sentence a line", longText(1000, "\n"), 5 * 40}, // five lines of under 40 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript entry = meeting();
        entry.text = entry.raw = c.text;
        entry.segments.reset();
        TranscriptCard& shown = card({entry});
        shown.resize(600, 400);
        shown.show();
        settle();
        const QString collapsed = shown.bodyText()->text();
        // More than the three lines shown, wrapped at the body's width: the lines shown are the whole text's.
        const QLabel& body = *shown.bodyText();
        const QRect laidOut = body.fontMetrics().boundingRect(
            QRect(0, 0, body.contentsRect().width(), 1 << 20), Qt::TextWordWrap, collapsed);
        EXPECT_GT(laidOut.height(), 4 * body.fontMetrics().lineSpacing());
        EXPECT_LE(collapsed.size(), c.longest);
        EXPECT_TRUE(QString::fromStdString(c.text).startsWith(collapsed));

        shown.copyButton()->click();
        ASSERT_FALSE(copied.empty());
        EXPECT_EQ(copied.back(), c.text) << "copying copies the whole text";

        shown.expandButton()->click();
        settle();
        EXPECT_EQ(shown.bodyText()->text().toStdString(), c.text) << "expanded, all of it";
        shown.expandButton()->click();
        settle();
        EXPECT_EQ(shown.bodyText()->text(), collapsed);

        shown.resize(1200, 400);
        settle();
        EXPECT_GE(shown.bodyText()->text().size(), collapsed.size()) << "wider, as much or more";
        EXPECT_TRUE(QString::fromStdString(c.text).startsWith(shown.bodyText()->text()));
        shown.hide();
    }
}

TEST_F(TranscriptCardTest, ATextThatItsLinesCanShowIsNeverCut) {
    Transcript entry = meeting();
    entry.text = "Short notes.\nTwo lines.";
    TranscriptCard& shown = card({entry});
    shown.resize(50, 400); // narrower than any text
    shown.show();
    settle();
    EXPECT_TRUE(QString::fromStdString(entry.text).startsWith(shown.bodyText()->text()));
    shown.resize(600, 400);
    settle();
    EXPECT_EQ(shown.bodyText()->text().toStdString(), entry.text);
}

} // namespace
} // namespace vellorquin::ui
