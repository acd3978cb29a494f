#include "app/ui/pages/mode_card.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/path_field.h"
#include "app/ui/shell/shortcut_editor.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vellorquin::ui {
namespace {

// The slider's five positions are the tones 0, 0.25, 0.5, 0.75 and 1.
constexpr int kToneSteps = 4;
// Turning the shortcut on starts from Ctrl+Alt+A.
constexpr HotKeySpec kFirstModeShortcut{0, HotKeySpec::kControl | HotKeySpec::kOption};

// One item of a connection picker: its text and the connection id it stands for (empty: the default
// provider of the settings).
struct PickerItem {
    QString text;
    QString id;
    bool operator==(const PickerItem&) const = default;
};

// The default provider, then the stored connection when no connection of the kind has its id (so that the
// picker shows it as the current choice until another is chosen), then every connection of the kind.
std::vector<PickerItem> connectionItems(const std::vector<ProviderConnection>& connections,
                                        std::string_view kind, const std::optional<platform::Uuid>& stored,
                                        const QString& defaultText, const QString& missingText) {
    std::vector<PickerItem> items{{defaultText, QString()}};
    const auto ofKind = [&](const ProviderConnection& connection) { return connection.kind == kind; };
    if (stored &&
        std::none_of(connections.begin(), connections.end(), [&](const ProviderConnection& connection) {
            return ofKind(connection) && connection.id == *stored;
        }))
        items.push_back({missingText, platform::qtText(stored->string())});
    for (const ProviderConnection& connection : connections)
        if (ofKind(connection))
            items.push_back({platform::qtText(connection.name), platform::qtText(connection.id.string())});
    return items;
}

void showItems(QComboBox& picker, const std::vector<PickerItem>& items,
               const std::optional<platform::Uuid>& stored) {
    const QSignalBlocker quiet(picker);
    bool same = picker.count() == static_cast<int>(items.size());
    for (int index = 0; same && index < picker.count(); ++index)
        same = items[static_cast<std::size_t>(index)] ==
               PickerItem{picker.itemText(index), picker.itemData(index).toString()};
    if (!same) {
        picker.clear();
        for (const PickerItem& item : items)
            picker.addItem(item.text, item.id);
    }
    picker.setCurrentIndex(stored ? picker.findData(platform::qtText(stored->string())) : 0);
}

int tonePosition(double tone) {
    return std::clamp(static_cast<int>(std::lround(tone * kToneSteps)), 0, kToneSteps);
}

} // namespace

ModeCard::ModeCard(AppStore& store, const platform::Uuid& id, QWidget* parent)
    : Panel(parent), store_(store), id_(id) {
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    icon_ = new QLabel(this);
    header->addWidget(icon_);
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Mode name"));
    name_->setAccessibleName(QStringLiteral("Mode name"));
    name_->setFrame(false);
    QFont title = ui::font(TextStyle::title2);
    title.setPixelSize(15);
    name_->setFont(title);
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](DictationMode& mode) { mode.name = text.toStdString(); });
    });
    textFields_.emplace_back(name_, &DictationMode::name);
    header->addWidget(name_, 1);
    use_ = new QPushButton(QStringLiteral("Use mode"), this);
    connect(use_, &QPushButton::clicked, this, [this] { store_.chooseMode(id_); });
    header->addWidget(use_);
    addLayout(header);

    auto* body = new QWidget;
    auto& column = *new QVBoxLayout(body);
    column.setContentsMargins(0, 12, 0, 0);
    column.setSpacing(12);

    column.addWidget(textLabel(QStringLiteral("Processing instructions · leave empty for raw transcription"),
                               TextStyle::caption, true, body));
    instruction_ = textEditor(90, body);
    instruction_->setAccessibleName(QStringLiteral("Processing instructions"));
    instruction_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgba(0, 0, 0, 38); border: none; border-radius: 6px; padding: 6px; }"));
    connect(instruction_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = instruction_->toPlainText().toStdString();
        edit([&](DictationMode& mode) { mode.instruction = text; });
    });
    column.addWidget(instruction_);

    toneToggle_ = new QCheckBox(QStringLiteral("Adjust output tone"), body);
    connect(toneToggle_, &QCheckBox::toggled, this, [this](bool on) {
        edit([on](DictationMode& mode) { mode.tone = on ? std::optional<double>(0.5) : std::nullopt; });
    });
    column.addWidget(toneToggle_);
    toneRow_ = new QWidget(body);
    auto* toneLayout = new QHBoxLayout(toneRow_);
    toneLayout->setContentsMargins(0, 0, 0, 0);
    toneLayout->addWidget(new QLabel(QStringLiteral("Casual"), toneRow_));
    toneSlider_ = new QSlider(Qt::Horizontal, toneRow_);
    toneSlider_->setRange(0, kToneSteps);
    toneSlider_->setSingleStep(1);
    toneSlider_->setPageStep(1);
    toneSlider_->setTickInterval(1);
    toneSlider_->setTickPosition(QSlider::TicksBelow);
    toneSlider_->setMinimumWidth(240);
    toneSlider_->setAccessibleName(QStringLiteral("Tone"));
    connect(toneSlider_, &QSlider::valueChanged, this, [this](int position) {
        edit([position](DictationMode& mode) { mode.tone = static_cast<double>(position) / kToneSteps; });
    });
    toneLayout->addWidget(toneSlider_);
    toneLayout->addWidget(new QLabel(QStringLiteral("Formal"), toneRow_));
    toneLayout->addStretch();
    column.addWidget(toneRow_);
    toneCaption_ = textLabel(QString(), TextStyle::caption, true, body);
    column.addWidget(toneCaption_);

    language_ =
        textField(QStringLiteral("Language code (auto, en, de, fr…)"), &DictationMode::language, body);
    column.addWidget(language_);
    column.addWidget(
        textLabel(QStringLiteral("auto uses the default language in Configuration. Set that default to "
                                 "auto for language detection. Translate mode needs a language model "
                                 "to translate to English."),
                  TextStyle::caption, true, body));

    speechPicker_ = labelledPicker(column, QStringLiteral("Speech connection"), body);
    rewritePicker_ = labelledPicker(column, QStringLiteral("Language connection"), body);
    const auto choose = [this](QComboBox* picker, std::optional<platform::Uuid> DictationMode::*field) {
        connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, field](int index) {
            if (index < 0)
                return;
            const QString chosen = picker->itemData(index).toString();
            edit([&](DictationMode& mode) {
                mode.*field = chosen.isEmpty() ? std::nullopt : platform::Uuid::parse(chosen.toStdString());
            });
        });
    };
    choose(speechPicker_, &DictationMode::speechConnectionID);
    choose(rewritePicker_, &DictationMode::rewriteConnectionID);

    auto* overridesBody = new QWidget;
    auto& overrides = *new QVBoxLayout(overridesBody);
    overrides.setContentsMargins(0, 10, 0, 0);
    overrides.setSpacing(10);
    overrides.addWidget(
        textLabel(QStringLiteral("Leave empty to inherit Models library. Overrides use the selected "
                                 "connection or default provider endpoints and credentials; choose a "
                                 "model supported by that provider."),
                  TextStyle::caption, true, overridesBody));
    speechModel_ =
        textField(QStringLiteral("Speech model ID"), &DictationMode::speechModelOverride, overridesBody);
    overrides.addWidget(speechModel_);
    localModel_ = new PathField(
        QStringLiteral("Local GGML model override"),
        [this] {
            const DictationMode* current = mode();
            return current ? current->localModelOverride : std::string();
        },
        [this](const std::string& path) {
            edit([&](DictationMode& mode) { mode.localModelOverride = path; });
        },
        store_.fileChooser(), overridesBody);
    overrides.addWidget(localModel_);
    rewriteModel_ =
        textField(QStringLiteral("Language model ID"), &DictationMode::rewriteModelOverride, overridesBody);
    overrides.addWidget(rewriteModel_);
    overridesGroup_ = new DisclosureGroup(QStringLiteral("Model overrides (optional)"), overridesBody, body);
    column.addWidget(overridesGroup_);

    apps_ = textField(platform::qtText("Activate for " + std::string(platform_words::kAppIdentifiers) +
                                       ", separated by commas"),
                      &DictationMode::appBundleIDs, body);
    column.addWidget(apps_);
    sites_ = textField(QStringLiteral("Activate for website domains, separated by commas"),
                       &DictationMode::siteDomains, body);
    column.addWidget(sites_);

    shortcutToggle_ = new QCheckBox(QStringLiteral("Assign a global shortcut"), body);
    connect(shortcutToggle_, &QCheckBox::toggled, this, [this](bool on) {
        edit([on](DictationMode& mode) {
            mode.shortcut = on ? std::optional<HotKeySpec>(kFirstModeShortcut) : std::nullopt;
        });
    });
    column.addWidget(shortcutToggle_);
    shortcutEditor_ = new ShortcutEditor(
        QStringLiteral("Mode shortcut"),
        [this] {
            const DictationMode* current = mode();
            return current && current->shortcut ? *current->shortcut : HotKeySpec{};
        },
        [this](const HotKeySpec& shortcut) { edit([&](DictationMode& mode) { mode.shortcut = shortcut; }); },
        body);
    column.addWidget(shortcutEditor_);

    autoPaste_ = new QCheckBox(QStringLiteral("Paste result into the originating app"), body);
    connect(autoPaste_, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](DictationMode& mode) { mode.autoPaste = on; }); });
    column.addWidget(autoPaste_);

    auto* actions = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Save mode"), body);
    connect(save_, &QPushButton::clicked, this, [this] { store_.applySettings(); });
    actions->addWidget(save_);
    actions->addStretch();
    delete_ = destructiveButton(QStringLiteral("Delete mode"), body);
    connect(delete_, &QPushButton::clicked, this, [this] {
        const platform::Uuid gone = id_; // the card goes away with its mode
        AppStore& appStore = store_;
        appStore.updateLibrary([&gone](LibraryState& library) {
            std::erase_if(library.modes, [&gone](const DictationMode& mode) { return mode.id == gone; });
        });
        appStore.applySettings();
    });
    actions->addWidget(delete_);
    column.addLayout(actions);
    editGroup_ = new DisclosureGroup(QStringLiteral("Edit workflow"), body, this);
    add(editGroup_);

    refresh();
}

QLineEdit* ModeCard::textField(const QString& placeholder, std::string DictationMode::*field,
                               QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setPlaceholderText(placeholder);
    line->setAccessibleName(placeholder);
    connect(line, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        edit([&](DictationMode& mode) { mode.*field = text.toStdString(); });
    });
    textFields_.emplace_back(line, field);
    return line;
}

const DictationMode* ModeCard::mode() const {
    return elementWithId(store_.library().modes, id_);
}

void ModeCard::edit(const std::function<void(DictationMode&)>& change) {
    if (!mode())
        return;
    store_.updateLibrary([&](LibraryState& library) {
        if (DictationMode* found = elementWithId(library.modes, id_))
            change(*found);
    });
}

void ModeCard::refresh() {
    const DictationMode* current = mode();
    if (!current)
        return; // the card leaves with the page's next update
    const DictationMode& m = *current;

    if (const QString icon = platform::qtText(m.icon); icon != iconName_) {
        iconName_ = icon;
        icon_->setPixmap(symbolPixmap(icon, 20, mint(), devicePixelRatioF()));
    }
    for (const auto& [line, field] : textFields_)
        showText(*line, platform::qtText(m.*field));
    showText(*instruction_, platform::qtText(m.instruction));
    use_->setText(store_.selectedMode().id == id_ ? QStringLiteral("Selected") : QStringLiteral("Use mode"));
    // Every mode's card has these buttons: they say whose, by the mode's name.
    const QString name = platform::qtText(m.name);
    for (QPushButton* button : {use_, save_, delete_})
        button->setAccessibleName(nameActingOn(button->text(), name));
    for (DisclosureGroup* group : {editGroup_, overridesGroup_})
        group->header()->setAccessibleName(nameActingOn(group->header()->text(), name));

    showChecked(*toneToggle_, m.tone.has_value());
    toneRow_->setVisible(m.tone.has_value());
    toneCaption_->setVisible(m.tone.has_value());
    if (m.tone) {
        const QSignalBlocker quiet(toneSlider_);
        toneSlider_->setValue(tonePosition(*m.tone));
        toneCaption_->setText(
            QStringLiteral("User-selected tone: %1. Tone changes style only; instructions still "
                           "preserve the meaning, facts and names.")
                .arg(platform::qtText(m.toneDescription())));
    }

    refreshPickers(m);
    localModel_->refresh();
    showChecked(*shortcutToggle_, m.shortcut.has_value());
    shortcutEditor_->setVisible(m.shortcut.has_value());
    shortcutEditor_->refresh();
    showChecked(*autoPaste_, m.autoPaste);
    delete_->setEnabled(store_.library().modes.size() >= 2);
}

void ModeCard::refreshPickers(const DictationMode& mode) {
    const std::vector<ProviderConnection>& connections = store_.library().connections;
    showItems(*speechPicker_,
              connectionItems(connections, "speech", mode.speechConnectionID,
                              QStringLiteral("Default speech provider"),
                              QStringLiteral("Missing speech connection · choose a replacement")),
              mode.speechConnectionID);
    showItems(*rewritePicker_,
              connectionItems(connections, "rewrite", mode.rewriteConnectionID,
                              QStringLiteral("Default language provider"),
                              QStringLiteral("Missing language connection · choose a replacement")),
              mode.rewriteConnectionID);
}

} // namespace vellorquin::ui
