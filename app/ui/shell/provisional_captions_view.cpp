#include "app/ui/shell/provisional_captions_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString explanationText(const AppStore& store) {
    const QString machine = platform::qtText(platform_words::kThisMachine);
    if (store.localWhisperActive())
        return QStringLiteral(
                   "Local Whisper revises recent speech on %1. Words can change until Stop; the final audio "
                   "tail is decoded locally, with full saved-audio recovery if needed. Long sessions show "
                   "only recent provisional text. No provisional words are pasted.")
            .arg(machine);
    if (store.fastDictationActive())
        return QStringLiteral(
                   "%1 updates words on %2 as you speak. Stop finalizes this on-device transcript, then "
                   "applies any configured formatting for your mode. Live words can change and are never "
                   "pasted while recording.")
            .arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech), machine);
    if (store.library().settings.liveCaptionLiveEngine() == LiveEngine::apple)
        return QStringLiteral(
                   "%1 updates incremental hypotheses on %2. Microphone/System audio labels identify "
                   "inputs, not people. Final transcription uses your selected full-recording model after "
                   "Stop. Captions are never pasted.")
            .arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech), machine);
    return QStringLiteral(
        "A rolling audio window refreshes about every six seconds. Final transcription uses the full "
        "recording after Stop. Previews are never pasted.");
}

} // namespace

ProvisionalCaptionsView::ProvisionalCaptionsView(AppStore& store, QWidget* parent)
    : Panel(parent), store_(store), title_(textLabel(QString(), TextStyle::headline, false, this)),
      caption_(textLabel(QString(), TextStyle::body, false, this)),
      explanation_(textLabel(QString(), TextStyle::caption, true, this)),
      warning_(warningLabel(QString(), this)) {
    // Children take the card's whole width, so that the texts wrap at its edge.
    content().setAlignment(Qt::AlignTop);
    makeSelectable(*caption_);
    add(title_);
    add(caption_);
    add(explanation_);
    add(warning_);
    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ProvisionalCaptionsView::refresh() {
    title_->setText(store_.fastDictationActive() ? QStringLiteral("Live dictation · provisional words")
                                                 : QStringLiteral("Provisional captions · recent audio"));
    const std::string& text = store_.provisionalText();
    caption_->setText(text.empty() ? QStringLiteral("Waiting for speech…") : platform::qtText(text));
    explanation_->setText(explanationText(store_));
    const auto& warning = store_.provisionalWarning();
    warning_->setText(warning ? platform::qtText(*warning) : QString());
    // Hidden rather than empty, so that no blank line is left at the bottom of the card.
    warning_->setVisible(warning.has_value());
}

} // namespace vellorquin::ui
