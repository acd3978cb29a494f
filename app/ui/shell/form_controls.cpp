#include "app/ui/shell/form_controls.h"

#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace vellorquin::ui {

QPushButton* destructiveButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, recordingRed());
    button->setPalette(palette);
    return button;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

QHBoxLayout* symbolHeading(const QString& symbol, const QString& text, TextStyle style, QWidget* parent,
                           bool semibold) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel(parent);
    const int size = QFontInfo(font(style)).pixelSize();
    icon->setPixmap(symbolPixmap(symbol, size, parent->palette().color(QPalette::WindowText),
                                 parent->devicePixelRatioF()));
    row->addWidget(icon);
    auto* label = new QLabel(text, parent);
    label->setFont(font(style, semibold));
    row->addWidget(label);
    row->addStretch();
    return row;
}

QPlainTextEdit* textEditor(int height, QWidget* parent) {
    auto* editor = new QPlainTextEdit(parent);
    editor->setFixedHeight(height);
    editor->setTabChangesFocus(true);
    editor->setFont(font(TextStyle::body));
    return editor;
}

void showText(QLineEdit& field, const QString& text) {
    if (field.text() == text)
        return;
    const QSignalBlocker quiet(field);
    // A field cuts what it is given at its length limit (32,767 by default): a stored text is shown whole,
    // so that an edit of it cannot save it cut.
    if (text.size() > field.maxLength())
        field.setMaxLength(static_cast<int>(text.size()));
    field.setText(text);
}

void showText(QPlainTextEdit& editor, const QString& text) {
    if (editor.toPlainText() == text)
        return;
    const QSignalBlocker quiet(editor);
    editor.setPlainText(text);
}

void showChecked(QCheckBox& box, bool on) {
    const QSignalBlocker quiet(box);
    box.setChecked(on);
}

QMessageBox* openConfirmation(const QString& question, const QString& message, const QString& action,
                              QMessageBox::ButtonRole role, std::function<void()> confirmed,
                              QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, parent);
    box->setInformativeText(message);
    QPushButton* confirm = box->addButton(action, role);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, confirmed = std::move(confirmed)] {
        if (box->clickedButton() == confirm)
            confirmed();
    });
    box->open();
    return box;
}

QWidget* warningRow(QLabel*& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, warningOrange(),
                                 row->devicePixelRatioF()));
    layout->addWidget(icon);
    text = warningLabel(QString(), row);
    layout->addWidget(text, 1);
    return row;
}

QComboBox* labelledPicker(QBoxLayout& layout, const QString& label, QWidget* parent) {
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(label, parent);
    row->addWidget(title);
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(label);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    title->setBuddy(picker);
    row->addWidget(picker);
    row->addStretch();
    layout.addLayout(row);
    return picker;
}

} // namespace vellorquin::ui
