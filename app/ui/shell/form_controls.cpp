#include "app/ui/shell/form_controls.h"

#include "app/ui/shell/ui_style.h"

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
    field.setText(text);
}

void showText(QPlainTextEdit& editor, const QString& text) {
    if (editor.toPlainText() == text)
        return;
    const QSignalBlocker quiet(editor);
    editor.setPlainText(text);
}

} // namespace vellorquin::ui
