#include "app/ui/settings/recording_output_card.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/shortcut_editor.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <array>

namespace vellorquin::ui {
namespace {

constexpr std::array<const char*, 3> kAppearances{"system", "light", "dark"};
// The mode switcher's shortcut when it is switched on: Control-Option-K.
constexpr HotKeySpec kDefaultSwitcher{HotKeySpec::kKKey, HotKeySpec::kControl | HotKeySpec::kOption};

QString word(std::string_view text) {
    return platform::qtText(text);
}

QString captionExplanation(const std::string& engine) {
    if (engine == "local")
        return QStringLiteral(
                   "Local Whisper uses the selected local GGML model for bounded overlapping audio windows "
                   "and keeps it resident across recordings. Captions stay on %1; final meeting audio "
                   "still uses the selected full-recording provider. Source labels do not identify "
                   "speakers.")
            .arg(word(platform_words::kThisMachine));
    if (engine == "apple")
        return QStringLiteral(
                   "%1 incrementally recognizes actual capture buffers. On-device support for the selected "
                   "language is required; an unavailable language produces an explicit caption error "
                   "without cloud fallback. With automatic language, captions use %2's language; your "
                   "final speech model still uses its configured detection.")
            .arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech),
                 word(platform_words::kThisMachine));
    return QStringLiteral(
        "Provider previews transcribe recent microphone or selected meeting-source audio about every "
        "six seconds. Cloud providers receive extra preview requests and may charge for them. This "
        "option is rolling recognition, not incremental streaming.");
}

// Selects the item carrying `data`, or none.
void select(QComboBox& picker, const QVariant& data) {
    const QSignalBlocker quiet(picker);
    picker.setCurrentIndex(picker.findData(data));
}

} // namespace

RefreshingPicker::RefreshingPicker(std::function<void()> beforeOpening, QWidget* parent)
    : QComboBox(parent), beforeOpening_(std::move(beforeOpening)) {}

void RefreshingPicker::showPopup() {
    beforeOpening_();
    QComboBox::showPopup();
}

RecordingOutputCard::RecordingOutputCard(PageContext& context, QWidget* parent)
    : Panel(parent), context_(context), store_(context.store) {
    add(textLabel(QStringLiteral("Recording & output"), TextStyle::headline, false, this));
    const auto caption = [this](const QString& text) {
        QLabel* label = textLabel(text, TextStyle::caption, true, this);
        add(label);
        return label;
    };
    const auto toggle = [this](const QString& text, const char* name, bool AppSettings::*field) {
        auto* box = new QCheckBox(text, this);
        connect(box, &QCheckBox::toggled, this, [this, name, field](bool on) {
            change(name, [field, on](AppSettings& settings) { settings.*field = on; });
        });
        add(box);
        return box;
    };

    // A segmented picker: checkable buttons of which refresh() checks the stored one, none for an unknown
    // value. No QButtonGroup: Tab reaches each segment.
    auto* appearanceRow = new QHBoxLayout;
    appearanceRow->setSpacing(0);
    appearanceRow->addWidget(new QLabel(QStringLiteral("Appearance"), this));
    appearanceRow->addSpacing(10);
    const char* titles[] = {"System", "Light", "Dark"};
    for (std::size_t i = 0; i < kAppearances.size(); ++i) {
        appearance_[i] = new QPushButton(QString::fromLatin1(titles[i]), this);
        appearance_[i]->setCheckable(true);
        appearanceRow->addWidget(appearance_[i]);
        connect(appearance_[i], &QPushButton::clicked, this, [this, i] {
            change("appearance", [i](AppSettings& settings) { settings.appearance = kAppearances[i]; });
            refresh();
        });
    }
    appearanceRow->addStretch();
    addLayout(appearanceRow);

    // A placeholder alone names nothing once a code is typed: the field has its label, as the pickers do.
    auto* languageRow = new QHBoxLayout;
    auto* languageTitle = new QLabel(QStringLiteral("Language"), this);
    languageRow->addWidget(languageTitle);
    language_ = new QLineEdit(this);
    language_->setPlaceholderText(QStringLiteral("Default language code (auto, en, de, fr, ml…)"));
    language_->setAccessibleName(language_->placeholderText());
    languageTitle->setBuddy(language_);
    connect(language_, &QLineEdit::textEdited, this, [this](const QString& text) {
        change("language",
               [language = text.toStdString()](AppSettings& settings) { settings.language = language; });
    });
    languageRow->addWidget(language_, 1);
    addLayout(languageRow);
    autoPaste_ = toggle(QStringLiteral("Paste completed dictation into the originating app"), "autoPaste",
                        &AppSettings::autoPaste);

    indicator_ = labelledPicker(content(), QStringLiteral("Recording indicator"), this);
    indicator_->addItem(QStringLiteral("Classic"), QStringLiteral("classic"));
    indicator_->addItem(QStringLiteral("Mini"), QStringLiteral("mini"));
    indicator_->addItem(QStringLiteral("None"), QStringLiteral("none"));
    connect(indicator_, &QComboBox::activated, this, [this](int index) {
        const auto style =
            platform::fromString<RecordingOverlayStyle>(indicator_->itemData(index).toString().toStdString());
        change("recordingOverlayStyle", [style](AppSettings& settings) {
            settings.recordingOverlayStyle = style.value_or(RecordingOverlayStyle::classic);
            settings.showOverlay = settings.recordingOverlayStyle != RecordingOverlayStyle::none;
        });
    });

    auto* microphoneRow = new QHBoxLayout;
    auto* microphoneLabel = new QLabel(QStringLiteral("Microphone"), this);
    microphoneRow->addWidget(microphoneLabel);
    microphone_ = new RefreshingPicker([this] { readMicrophones(); }, this);
    microphone_->setAccessibleName(QStringLiteral("Microphone"));
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    microphoneLabel->setBuddy(microphone_);
    microphoneRow->addWidget(microphone_);
    microphoneRow->addStretch();
    addLayout(microphoneRow);
    connect(microphone_, &QComboBox::activated, this, [this](int index) {
        const std::string id = microphone_->itemData(index).toString().toStdString();
        change("inputDeviceUID", [id](AppSettings& settings) { settings.inputDeviceUID = id; });
    });

    liveCaptions_ = toggle(QStringLiteral("Show provisional dictation and meeting captions"), "liveCaptions",
                           &AppSettings::liveCaptions);
    captionEngine_ = labelledPicker(content(), QStringLiteral("Caption engine"), this);
    captionEngine_->addItem(QStringLiteral("Local Whisper · resident model"), QStringLiteral("local"));
    captionEngine_->addItem(QStringLiteral("%1 · on-device streaming")
                                .arg(platform::atSentenceStart(platform_words::kOnDeviceSpeech)),
                            QStringLiteral("apple"));
    captionEngine_->addItem(QStringLiteral("Selected speech provider · rolling previews"),
                            QStringLiteral("provider"));
    connect(captionEngine_, &QComboBox::activated, this, [this](int index) {
        const std::string engine = captionEngine_->itemData(index).toString().toStdString();
        change("liveCaptionEngine", [engine](AppSettings& settings) { settings.liveCaptionEngine = engine; });
    });
    captionText_ = caption(QString());
    caption(QStringLiteral(
        "After Stop, the full recording is transcribed using the speech model selected by your mode. "
        "Live captions are provisional, never pasted, and do not replace that final transcript."));

    const auto shortcut = [this](const QString& title, const char* name, HotKeySpec AppSettings::*field) {
        auto* editor = new ShortcutEditor(
            title, [this, field] { return store_.editedSettings().*field; },
            [this, name, field](const HotKeySpec& spec) {
                change(name, [field, spec](AppSettings& settings) { settings.*field = spec; });
            },
            this);
        add(editor);
        return editor;
    };
    toggle_ = shortcut(QStringLiteral("Toggle recording"), "toggleShortcut", &AppSettings::toggleShortcut);
    hold_ = shortcut(QStringLiteral("Hold to record"), "holdShortcut", &AppSettings::holdShortcut);
    workflow_ =
        shortcut(QStringLiteral("Voice workflow"), "workflowShortcut", &AppSettings::workflowShortcut);
    switcherToggle_ = new QCheckBox(QStringLiteral("Enable mode switcher shortcut"), this);
    connect(switcherToggle_, &QCheckBox::toggled, this, [this](bool on) {
        change("modeSwitcherShortcut", [on](AppSettings& settings) {
            settings.modeSwitcherShortcut = on ? std::optional(kDefaultSwitcher) : std::nullopt;
        });
        refresh();
    });
    add(switcherToggle_);
    switcher_ = new ShortcutEditor(
        QStringLiteral("Mode switcher"),
        [this] { return store_.editedSettings().modeSwitcherShortcut.value_or(kDefaultSwitcher); },
        [this](const HotKeySpec& spec) {
            change("modeSwitcherShortcut",
                   [spec](AppSettings& settings) { settings.modeSwitcherShortcut = spec; });
        },
        this);
    add(switcher_);

    auto* mouseRow = new QHBoxLayout;
    mouseButton_ = labelledPicker(*mouseRow, QStringLiteral("Mouse recording button"), this);
    mouseButton_->addItem(QStringLiteral("Off"), 0);
    mouseButton_->addItem(QStringLiteral("Middle button"), 2);
    mouseButton_->addItem(QStringLiteral("Side button 1"), 3);
    mouseButton_->addItem(QStringLiteral("Side button 2"), 4);
    mouseGesture_ = labelledPicker(*mouseRow, QStringLiteral("Mouse gesture"), this);
    mouseGesture_->addItem(QStringLiteral("Toggle recording"), QStringLiteral("toggle"));
    mouseGesture_->addItem(QStringLiteral("Hold to record"), QStringLiteral("hold"));
    addLayout(mouseRow);
    connect(mouseButton_, &QComboBox::activated, this, [this](int index) {
        const int button = mouseButton_->itemData(index).toInt();
        change("mouseRecordingButton", [button](AppSettings& settings) {
            settings.mouseRecordingButton = button ? std::optional<std::int64_t>(button) : std::nullopt;
        });
    });
    connect(mouseGesture_, &QComboBox::activated, this, [this](int index) {
        const auto behavior = platform::fromString<MouseRecordingBehavior>(
            mouseGesture_->itemData(index).toString().toStdString());
        change("mouseRecordingBehavior", [behavior](AppSettings& settings) {
            settings.mouseRecordingBehavior = behavior.value_or(MouseRecordingBehavior::toggle);
        });
    });
    caption(
        QStringLiteral("Extra mouse buttons are off by default. Keyboard and mouse holds each own only the "
                       "recording they started; releasing one cannot stop another gesture's recording. Save "
                       "settings to apply. The mode switcher offers Choose or explicit Record; mode-specific "
                       "shortcuts remain in Modes."));
    shortcutWarning_ = warningLabel(QString(), this);
    add(shortcutWarning_);

    learnCorrections_ =
        toggle(QStringLiteral("Suggest vocabulary corrections when I explicitly edit a transcript"),
               "learnCorrections", &AppSettings::learnCorrections);
    caption(QStringLiteral(
        "Learning compares only edits you save in History. Each proposed replacement requires your "
        "selection and confirmation; other apps are not monitored for corrections."));
    recentClipboard_ = toggle(QStringLiteral("Use text copied within the last three seconds as context"),
                              "captureRecentClipboard", &AppSettings::captureRecentClipboard);
    caption(QStringLiteral(
        "Clipboard context is off by default, limited to recently copied plain text, and excludes "
        "concealed/password-manager clipboard types. It is captured only for an eligible "
        "destination and is sent only to your selected language model with context data; it is "
        "not saved in History."));
    focusedText_ = toggle(QStringLiteral("Use nearby text as formatting context"), "captureFocusedText",
                          &AppSettings::captureFocusedText);
    selectedText_ = toggle(QStringLiteral("Use selected text as formatting context"), "captureSelectedText",
                           &AppSettings::captureSelectedText);
    caption(QStringLiteral(
        "Context is optional, bounded, and excluded from secure fields. It is sent only to your "
        "selected language model, kept in memory for at most two minutes, and excluded from History "
        "unless you explicitly transform a selection. Website rules use the active browser address "
        "when available."));
    caption(QStringLiteral("When selected-text context is enabled, a mode shortcut transforms selected text. "
                           "With no selection it starts recording in that mode. You can also use Transform "
                           "selection in %1. A changed selection keeps the result here for review.")
                .arg(word(platform_words::kMenuBar)));

    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch at login"), this);
    // Not an in-memory edit: the store registers the login item and saves what it then reports.
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        store_.setLaunchAtLogin(on);
        refresh();
    });
    add(launchAtLogin_);
    loginStatus_ = caption(QString());

    hotKeyErrorRow_ = new QWidget(this);
    auto* errorRow = new QHBoxLayout(hotKeyErrorRow_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    QLabel* errorText = nullptr;
    errorRow->addWidget(ui::warningRow(errorText, hotKeyErrorRow_), 1);
    hotKeyError_ = errorText;
    hotKeyError_->setFont(ui::font(TextStyle::callout));
    retry_ = new QPushButton(QStringLiteral("Retry registering shortcuts"), hotKeyErrorRow_);
    errorRow->addWidget(retry_);
    add(hotKeyErrorRow_);
    connect(retry_, &QPushButton::clicked, this, [this] {
        store_.desktop().start();
        store_.objectWillChange();
    });

    accessibilityAdvice_ = caption(
        QStringLiteral("Auto-paste needs %1 turned on in %2.")
            .arg(word(platform_words::kAccessibilityAccess), word(platform_words::kAccessibilitySettings)));
    accessibility_ = new QPushButton(QStringLiteral("Open Accessibility settings"), this);
    connect(accessibility_, &QPushButton::clicked, this,
            [this] { context_.setupDestination.open(QStringLiteral("Accessibility")); });
    auto* accessibilityRow = new QHBoxLayout;
    accessibilityRow->addWidget(accessibility_);
    accessibilityRow->addStretch();
    addLayout(accessibilityRow);
    if (context_.assistiveTechnologies)
        assistiveTechnologiesWatch_ =
            context_.assistiveTechnologies->observeChanges([this] { refreshAccessibility(); });
    refreshAccessibility();

    readMicrophones();
}

void RecordingOutputCard::refreshAccessibility() {
    const bool off = context_.assistiveTechnologies && context_.assistiveTechnologies->enabled() == false;
    accessibilityAdvice_->setVisible(off);
    accessibility_->setVisible(off && context_.setupDestination.canOpen(QStringLiteral("Accessibility")));
}

void RecordingOutputCard::change(const char* field, std::function<void(AppSettings&)> edit) {
    store_.editSettings(field, std::move(edit));
}

void RecordingOutputCard::readMicrophones() {
    devices_ = context_.microphones ? context_.microphones() : std::vector<AudioInputDevice>{};
    refresh();
}

void RecordingOutputCard::refresh() {
    const AppSettings settings = store_.editedSettings();
    for (std::size_t i = 0; i < kAppearances.size(); ++i) {
        const QSignalBlocker quiet(appearance_[i]);
        appearance_[i]->setChecked(settings.appearance == kAppearances[i]);
    }
    showText(*language_, platform::qtText(settings.language));
    showChecked(*autoPaste_, settings.autoPaste);
    const RecordingOverlayStyle shownStyle =
        settings.showOverlay ? settings.recordingOverlayStyle : RecordingOverlayStyle::none;
    select(*indicator_, platform::qtText(platform::toString(shownStyle)));

    // System default, the devices in the server's order, and a stored device that is not connected.
    std::vector<std::pair<QString, QString>> items{{QStringLiteral("System default"), QString()}};
    for (const AudioInputDevice& device : devices_)
        items.emplace_back(platform::qtText(device.name), platform::qtText(device.id));
    if (!settings.inputDeviceUID.empty() && std::ranges::none_of(devices_, [&](const AudioInputDevice& d) {
            return d.id == settings.inputDeviceUID;
        }))
        items.emplace_back(QStringLiteral("Unavailable selected microphone"),
                           platform::qtText(settings.inputDeviceUID));
    {
        const QSignalBlocker quiet(*microphone_);
        bool same = microphone_->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < microphone_->count(); ++i)
            same = microphone_->itemText(i) == items[static_cast<std::size_t>(i)].first &&
                   microphone_->itemData(i).toString() == items[static_cast<std::size_t>(i)].second;
        if (!same) {
            microphone_->clear();
            for (const auto& [text, id] : items)
                microphone_->addItem(text, id);
        }
    }
    select(*microphone_, platform::qtText(settings.inputDeviceUID));

    showChecked(*liveCaptions_, settings.liveCaptions);
    select(*captionEngine_, platform::qtText(settings.liveCaptionEngine));
    captionText_->setText(captionExplanation(settings.liveCaptionEngine));

    toggle_->refresh();
    hold_->refresh();
    workflow_->refresh();
    showChecked(*switcherToggle_, settings.modeSwitcherShortcut.has_value());
    switcher_->setVisible(settings.modeSwitcherShortcut.has_value());
    switcher_->refresh();
    select(*mouseButton_, static_cast<int>(settings.mouseRecordingButton.value_or(0)));
    select(*mouseGesture_, platform::qtText(platform::toString(settings.mouseRecordingBehavior)));
    mouseGesture_->setEnabled(settings.mouseRecordingButton.has_value());

    const auto problem =
        HotKeySpec::validationError(settings.toggleShortcut, settings.holdShortcut, store_.library().modes,
                                    settings.modeSwitcherShortcut, settings.workflowShortcut);
    shortcutWarning_->setVisible(problem.has_value());
    shortcutWarning_->setText(problem ? platform::qtText(*problem) : QString());

    showChecked(*learnCorrections_, settings.learnCorrections);
    showChecked(*recentClipboard_, settings.captureRecentClipboard);
    showChecked(*focusedText_, settings.captureFocusedText);
    showChecked(*selectedText_, settings.captureSelectedText);

    showChecked(*launchAtLogin_, settings.launchAtLogin);
    loginStatus_->setText(platform::qtText(store_.launchAtLoginStatus()));

    const std::optional<std::string> hotKeyError = store_.desktop().hotKeyError();
    hotKeyErrorRow_->setVisible(hotKeyError.has_value());
    hotKeyError_->setText(hotKeyError ? platform::qtText(*hotKeyError) : QString());

    const bool busy = store_.busy();
    microphone_->setEnabled(!busy);
    captionEngine_->setEnabled(!busy);
}

} // namespace vellorquin::ui
