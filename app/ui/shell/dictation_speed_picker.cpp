#include "app/ui/shell/dictation_speed_picker.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString explanationText(const AppSettings& settings) {
    if (!settings.fastOnDeviceDictation)
        return QStringLiteral(
            "Stop sends the complete recording to your selected local or cloud speech model. Live "
            "shows provisional words while you speak.");
    if (settings.fastDictationLiveEngine() == LiveEngine::local)
        return QStringLiteral(
                   "Local Whisper keeps your selected GGML model resident and revises overlapping audio "
                   "windows as you speak. Stop decodes the final tail; gaps or incomplete recognition "
                   "recover from the saved audio locally. No %1 permission or cloud audio upload is used.")
            .arg(platform::qtText(platform_words::kOnDeviceSpeech));
    return QStringLiteral("%1 is optional and needs %2. Stop awaits its final words; "
                          "incomplete recognition can recover with your selected local Whisper model.")
        .arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech),
             platform::qtText(platform_words::kOnDeviceSpeechNeeds));
}

} // namespace

DictationSpeedPicker::DictationSpeedPicker(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // A segmented control: two exclusive buttons side by side.
    auto* speedRow = new QHBoxLayout;
    speedRow->setSpacing(0);
    speedRow->addWidget(new QLabel(QStringLiteral("Dictation speed"), this));
    speedRow->addSpacing(10);
    accurate_ = new QPushButton(QStringLiteral("Accurate · selected model"), this);
    live_ = new QPushButton(QStringLiteral("Live · on-device"), this);
    auto* segments = new QButtonGroup(this);
    for (QPushButton* segment : {accurate_, live_}) {
        segment->setCheckable(true);
        segments->addButton(segment);
        speedRow->addWidget(segment);
    }
    speedRow->addStretch();
    layout->addLayout(speedRow);
    connect(accurate_, &QPushButton::clicked, this,
            [this] { change([](AppSettings& settings) { settings.fastOnDeviceDictation = false; }); });
    connect(live_, &QPushButton::clicked, this,
            [this] { change([](AppSettings& settings) { settings.fastOnDeviceDictation = true; }); });

    engineRow_ = new QWidget(this);
    auto* engineLayout = new QHBoxLayout(engineRow_);
    engineLayout->setContentsMargins(0, 0, 0, 0);
    auto* engineLabel = new QLabel(QStringLiteral("Live speech engine"), engineRow_);
    engineLayout->addWidget(engineLabel);
    engine_ = new QComboBox(engineRow_);
    engineLabel->setBuddy(engine_); // what names the picker, which is otherwise named by its choice
    engine_->addItem(QStringLiteral("Local Whisper · selected GGML model"),
                     platform::qtText(platform::toString(LiveEngine::local)));
    engine_->addItem(
        QStringLiteral("%1 · optional").arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech)),
        platform::qtText(platform::toString(LiveEngine::apple)));
    engineLayout->addWidget(engine_);
    engineLayout->addStretch();
    layout->addWidget(engineRow_);
    connect(engine_, &QComboBox::activated, this, [this](int index) {
        const std::string value = engine_->itemData(index).toString().toStdString();
        change([&value](AppSettings& settings) { settings.fastDictationEngine = value; });
    });

    explanation_ = textLabel(QString(), TextStyle::caption, true, this);
    layout->addWidget(explanation_);

    warmGroup_ = new QWidget(this);
    auto* warmLayout = new QVBoxLayout(warmGroup_);
    warmLayout->setContentsMargins(0, 0, 0, 0);
    warmLayout->setSpacing(8);
    warm_ =
        new QCheckBox(QStringLiteral("Warm local Whisper at launch and keep model in memory"), warmGroup_);
    warmLayout->addWidget(warm_);
    connect(warm_, &QCheckBox::clicked, this,
            [this](bool on) { change([on](AppSettings& settings) { settings.warmLocalWhisper = on; }); });
    auto* stateRow = new QHBoxLayout;
    state_ = textLabel(QString(), TextStyle::caption, true, warmGroup_);
    stateRow->addWidget(state_, 1);
    warmNow_ = new QPushButton(QStringLiteral("Warm now"), warmGroup_);
    release_ = new QPushButton(QStringLiteral("Release memory"), warmGroup_);
    stateRow->addWidget(warmNow_);
    stateRow->addWidget(release_);
    warmLayout->addLayout(stateRow);
    timing_ = textLabel(QString(), TextStyle::caption, true, warmGroup_);
    warmLayout->addWidget(timing_);
    layout->addWidget(warmGroup_);
    connect(warmNow_, &QPushButton::clicked, this, [this] { store_.refreshLocalWhisperWarmth(true); });
    connect(release_, &QPushButton::clicked, this, [this] {
        // A warm-up still loading would otherwise bring the model back right after the release.
        store_.localWarmTask().cancel();
        store_.localWhisper().release();
    });

    layout->addWidget(
        textLabel(QStringLiteral("This choice applies to new dictation recordings. Meetings and imported "
                                 "files use the selected speech model."),
                  TextStyle::caption, true, this));

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void DictationSpeedPicker::change(const std::function<void(AppSettings&)>& edit) {
    store_.updateLibrary([&edit](LibraryState& library) { edit(library.settings); });
    // The whole library is saved, the user's other pending edits included; a failed save keeps the new value
    // in memory and leaves the resident recogniser as it is.
    store_.saveLibrary();
    refresh();
}

void DictationSpeedPicker::refresh() {
    const AppSettings& settings = store_.library().settings;
    const bool busy = store_.busy();
    accurate_->setChecked(!settings.fastOnDeviceDictation);
    live_->setChecked(settings.fastOnDeviceDictation);
    engineRow_->setVisible(settings.fastOnDeviceDictation);
    engine_->setCurrentIndex(engine_->findData(platform::qtText(settings.fastDictationEngine)));
    explanation_->setText(explanationText(settings));

    warmGroup_->setVisible(settings.fastDictationLiveEngine() == LiveEngine::local);
    warm_->setChecked(settings.warmLocalWhisper);
    LocalWhisperLiveService& recogniser = store_.localWhisper();
    state_->setText(platform::qtText(recogniser.state()));
    const auto load = recogniser.loadSeconds();
    timing_->setVisible(load.has_value());
    if (load)
        timing_->setText(QStringLiteral("Model load: %1 s · latest window: %2 s")
                             .arg(*load, 0, 'f', 2)
                             .arg(recogniser.inferenceSeconds().value_or(0), 0, 'f', 2));
    for (QWidget* control :
         std::initializer_list<QWidget*>{accurate_, live_, engine_, warm_, warmNow_, release_})
        control->setEnabled(!busy);
}

} // namespace vellorquin::ui
