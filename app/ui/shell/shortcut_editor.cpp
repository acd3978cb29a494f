#include "app/ui/shell/shortcut_editor.h"

#include "app/library/platform_words.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace vellorquin::ui {
ShortcutEditor::ShortcutEditor(const QString& title, std::function<HotKeySpec()> read,
                               std::function<void(const HotKeySpec&)> write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)), keys_(new QComboBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(title, this);
    heading->setFixedWidth(130);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(heading);

    auto* keyLabel = new QLabel(QStringLiteral("Key"), this);
    keyLabel->setBuddy(keys_);
    row->addWidget(keyLabel);
    for (const HotKeySpec::KeyChoice& choice : HotKeySpec::keyChoices)
        keys_->addItem(platform::qtText(choice.label), QVariant::fromValue(choice.keyCode));
    keys_->setFixedWidth(150);
    // Several editors share a page: each names its controls for its own shortcut, not only "Key" and "Ctrl".
    keys_->setAccessibleName(QStringLiteral("%1 key").arg(title));
    row->addWidget(keys_);
    connect(keys_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        HotKeySpec shortcut = read_();
        shortcut.keyCode = keys_->itemData(index).toUInt();
        write_(shortcut);
    });

    // The Linux names of the platform's Control, Option, Shift and Command keys, in that order.
    row->addWidget(modifier(platform::qtText(platform_words::kControlKey), HotKeySpec::kControl, title));
    row->addWidget(modifier(platform::qtText(platform_words::kOptionKey), HotKeySpec::kOption, title));
    row->addWidget(modifier(platform::qtText(platform_words::kShiftKey), HotKeySpec::kShift, title));
    row->addWidget(modifier(platform::qtText(platform_words::kCommandKey), HotKeySpec::kCommand, title));
    row->addStretch();
    refresh();
}

QCheckBox* ShortcutEditor::modifier(const QString& label, std::uint32_t bit, const QString& title) {
    auto* box = new QCheckBox(label, this);
    box->setAccessibleName(QStringLiteral("%1 with %2").arg(title, label));
    modifiers_.emplace_back(bit, box);
    connect(box, &QCheckBox::toggled, this, [this, bit](bool on) {
        HotKeySpec shortcut = read_();
        shortcut.modifiers = on ? (shortcut.modifiers | bit) : (shortcut.modifiers & ~bit);
        write_(shortcut);
    });
    return box;
}

void ShortcutEditor::refresh() {
    const HotKeySpec shortcut = read_();
    {
        const QSignalBlocker quiet(keys_);
        // A key outside the choices leaves the picker empty until the user picks one.
        keys_->setCurrentIndex(keys_->findData(QVariant::fromValue(shortcut.keyCode)));
    }
    for (const auto& [bit, box] : modifiers_) {
        const QSignalBlocker quiet(box);
        box->setChecked((shortcut.modifiers & bit) != 0);
    }
}

QCheckBox* ShortcutEditor::modifierBox(std::uint32_t bit) const {
    for (const auto& [candidate, box] : modifiers_)
        if (candidate == bit)
            return box;
    return nullptr;
}

} // namespace vellorquin::ui
