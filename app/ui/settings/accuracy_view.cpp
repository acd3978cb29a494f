#include "app/ui/settings/accuracy_view.h"

#include "app/core/app_store.h"
#include "app/library/text_processing.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/ui_style.h"
#include "platform/percent_format.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vellorquin::ui {

AccuracyView::AccuracyView(PageContext& context, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* card = new Panel(this);
    layout->addWidget(card);

    card->add(textLabel(QStringLiteral("Measure it on your own voice."), TextStyle::title2, false, card));
    card->content().itemAt(0)->widget()->setFont(ui::font(TextStyle::title2, true));
    card->add(
        textLabel(QStringLiteral("Compare transcripts of the same recording. Word error rate counts "
                                 "substitutions, insertions, and deletions against a verified reference. "
                                 "Lower is better. This comparison ignores punctuation and case."),
                  TextStyle::body, true, card));
    const auto editor = [card](const QString& title) {
        card->add(textLabel(title, TextStyle::headline, false, card));
        QPlainTextEdit* text = textEditor(140, card);
        text->setAccessibleName(title);
        card->add(text);
        return text;
    };
    reference_ = editor(QStringLiteral("Reference transcript"));
    hypothesis_ = editor(QStringLiteral("Model transcript"));

    result_ = new QWidget(card);
    auto* row = new QHBoxLayout(result_);
    row->setContentsMargins(0, 0, 0, 0);
    rate_ = new QLabel(result_);
    QFont rateFont = ui::font(TextStyle::body, true);
    rateFont.setPixelSize(36);
    rate_->setFont(rateFont);
    QPalette mintText = rate_->palette();
    mintText.setColor(QPalette::WindowText, mint());
    rate_->setPalette(mintText);
    row->addWidget(rate_);
    row->addWidget(textLabel(QStringLiteral("word error rate"), TextStyle::body, true, result_));
    row->addStretch();
    card->add(result_);

    card->add(
        textLabel(QStringLiteral("Evaluate Lumaret on held-out recordings of English, your other languages, "
                                 "names, numbers, technical terms, corrections and noisy environments. "
                                 "Public fixtures do not measure accuracy on your own voice."),
                  TextStyle::caption, true, card));
    layout->addStretch();

    // The texts stay in the store, so that leaving the page keeps them.
    AppStore::AccuracyTexts& typed = context.store.accuracyTexts();
    reference_->setPlainText(platform::qtText(typed.reference));
    hypothesis_->setPlainText(platform::qtText(typed.hypothesis));
    connect(reference_, &QPlainTextEdit::textChanged, this, [this, &typed] {
        typed.reference = reference_->toPlainText().toStdString();
        recompute();
    });
    connect(hypothesis_, &QPlainTextEdit::textChanged, this, [this, &typed] {
        typed.hypothesis = hypothesis_->toPlainText().toStdString();
        recompute();
    });
    recompute();
}

void AccuracyView::recompute() {
    const QString reference = reference_->toPlainText();
    result_->setVisible(!reference.isEmpty());
    if (reference.isEmpty())
        return;
    const double rate =
        TextProcessing::wordErrorRate(reference.toStdString(), hypothesis_->toPlainText().toStdString());
    rate_->setText(platform::qtText(platform::percentText(rate)));
}

} // namespace vellorquin::ui
