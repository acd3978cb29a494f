#include "app/ui/shell/provisional_captions_view.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "app/ui/shell/ui_style.h"

#include <QLabel>

namespace vellorquin::ui {
namespace {

class ProvisionalCaptionsViewTest : public ShellTest {};

TEST_F(ProvisionalCaptionsViewTest, TitleAndExplanationFollowTheLiveEngine) {
    struct Case {
        const char* name;
        bool fast;
        bool localWhisper;
        const char* captionEngine;
        const char* title;
        const char* explanation;
    } cases[] = {
        {"resident whisper in fast dictation", true, true, "provider", "Live dictation · provisional words",
         "Local Whisper revises recent speech on this computer. Words can change until Stop; the final audio "
         "tail is "
         "decoded locally, with full saved-audio recovery if needed. Long sessions show only recent "
         "provisional text. "
         "No provisional words are pasted."},
        {"resident whisper as captions only", false, true, "apple", "Provisional captions · recent audio",
         "Local Whisper revises recent speech on this computer."},
        {"on-device fast dictation", true, false, "provider", "Live dictation · provisional words",
         "On-device speech updates words on this computer as you speak. Stop finalizes this on-device "
         "transcript, then "
         "applies any configured formatting for your mode. Live words can change and are never pasted while "
         "recording."},
        {"on-device captions", false, false, "apple", "Provisional captions · recent audio",
         "On-device speech updates incremental hypotheses on this computer. Microphone/System audio labels "
         "identify "
         "inputs, not people. Final transcription uses your selected full-recording model after Stop. "
         "Captions are "
         "never pasted."},
        {"an engine name in other letter case", false, false, "Apple", "Provisional captions · recent audio",
         "A rolling audio window refreshes about every six seconds. Final transcription uses the full "
         "recording after "
         "Stop. Previews are never pasted."},
        {"rolling previews", false, false, "provider", "Provisional captions · recent audio",
         "A rolling audio window refreshes about every six seconds."},
    };
    start();
    ProvisionalCaptionsView view(store());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setFastDictationActive(c.fast);
        store().setLocalWhisperActive(c.localWhisper);
        store().updateLibrary(
            [&](LibraryState& library) { library.settings.liveCaptionEngine = c.captionEngine; });
        settle();
        EXPECT_EQ(view.title()->text().toStdString(), c.title);
        EXPECT_TRUE(view.explanation()->text().startsWith(QString::fromUtf8(c.explanation)))
            << view.explanation()->text().toStdString();
    }
}

TEST_F(ProvisionalCaptionsViewTest, ShowsTheLiveTextOrWaitsAndShowsAWarningOnlyWhenThereIsOne) {
    start();
    ProvisionalCaptionsView view(store());
    EXPECT_EQ(view.caption()->text(), QStringLiteral("Waiting for speech…"));
    EXPECT_TRUE(view.warning()->isHidden()) << "no empty line at the bottom";

    store().setProvisionalText("   ");
    settle();
    EXPECT_EQ(view.caption()->text(), QStringLiteral("   ")) << "spaces are text, not the placeholder";

    store().setProvisionalText("send the quarterly report");
    store().setProvisionalWarning("Local live recognition unavailable; the full recording is preserved");
    settle();
    EXPECT_EQ(view.caption()->text(), QStringLiteral("send the quarterly report"));
    EXPECT_FALSE(view.warning()->isHidden());
    EXPECT_EQ(view.warning()->text(),
              QStringLiteral("Local live recognition unavailable; the full recording is preserved"));
    EXPECT_EQ(view.warning()->palette().color(QPalette::WindowText), warningOrange());

    store().setProvisionalWarning(std::nullopt);
    settle();
    EXPECT_TRUE(view.warning()->isHidden());
    EXPECT_EQ(view.caption()->text(), QStringLiteral("send the quarterly report"))
        << "the text keeps its value";
}

} // namespace
} // namespace vellorquin::ui
