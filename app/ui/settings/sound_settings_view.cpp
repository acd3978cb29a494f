#include "app/ui/settings/sound_settings_view.h"

#include "app/core/app_store.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

SoundSettingsView::SoundSettingsView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new Panel(this);
    layout->addWidget(card_);
    layout->addStretch();

    QLabel* heading = textLabel(QStringLiteral("Recording sound"), TextStyle::title2, false, card_);
    heading->setFont(ui::font(TextStyle::title2, true));
    card_->add(heading);
    const auto toggle = [this](const QString& text, bool AppSettings::*field) {
        auto* box = new QCheckBox(text, card_);
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            store_.updateLibrary([&](LibraryState& library) { library.settings.*field = on; });
        });
        card_->add(box);
        return box;
    };
    feedback_ =
        toggle(QStringLiteral("Play recording start, stop and cancel sounds"), &AppSettings::soundFeedback);
    duck_ = toggle(QStringLiteral("Lower speaker output while recording"), &AppSettings::duckOutput);
    card_->add(textLabel(
        QStringLiteral("Output ducking reduces supported output devices to 20% of their original volume. The "
                       "original volume is restored after Stop or Cancel only if you have not changed it "
                       "yourself. Some digital output devices do not expose volume controls. Headphones are "
                       "recommended for meetings."),
        TextStyle::caption, true, card_));
    warningRow_ = ui::warningRow(warning_, card_);
    card_->add(warningRow_);

    save_ = new QPushButton(QStringLiteral("Save sound settings"), card_);
    makeProminent(*save_);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (store_.persist(store_.library()))
            store_.refreshLocalWhisperWarmth(false);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(save_);
    row->addStretch();
    card_->addLayout(row);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void SoundSettingsView::refresh() {
    const AppSettings& settings = store_.library().settings;
    showChecked(*feedback_, settings.soundFeedback);
    showChecked(*duck_, settings.duckOutput);
    const std::optional<std::string>& warning = store_.soundWarning();
    warningRow_->setVisible(warning.has_value());
    warning_->setText(warning ? platform::qtText(*warning) : QString());
    setAreaEnabled(*card_, !store_.busy());
}

} // namespace vellorquin::ui
