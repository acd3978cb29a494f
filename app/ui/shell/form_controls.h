#pragma once

#include "app/ui/shell/ui_style.h"

#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <functional>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Small pieces shared by the editing pages: destructive buttons, multi-line editors, and showing a stored
// value in a field without disturbing what the user is typing there.
namespace vellorquin::ui {

// A push button whose action removes something, in red text.
QPushButton* destructiveButton(const QString& text, QWidget* parent = nullptr);
// Whether `button` was made by destructiveButton, for what reads the window rather than its colours.
bool isDestructive(const QAbstractButton& button);

// A flat push button that reads as a link and opens something outside the application.
QPushButton* linkButton(const QString& text, QWidget* parent = nullptr);

// A heading row: the symbol drawn in the text colour at the text's size, the text, and space after it.
QHBoxLayout* symbolHeading(const QString& symbol, const QString& text, TextStyle style, QWidget* parent,
                           bool semibold = false);

// A plain-text editor of a fixed height that keeps plain text only.
QPlainTextEdit* textEditor(int height, QWidget* parent = nullptr);

// Shows `text` unless the field already holds it, so that the cursor and selection survive a redraw. A text
// longer than a line field's length limit is shown by its start, read-only and without the field's frame, so
// that no edit saves it cut, with a note that says so (shown when the keyboard brings the focus there).
// Emits no change signal.
void showText(QLineEdit& field, const QString& text);
void showText(QPlainTextEdit& editor, const QString& text);
// Shows a stored flag without emitting the toggle's change signal.
void showChecked(QCheckBox& box, bool on);

// Asks a question in a window-modal box that is already open when this returns: `action` (a button of `role`)
// calls `confirmed`; Cancel, the default and Escape button, and closing the box do nothing. The box deletes
// itself when it closes.
QMessageBox* openConfirmation(const QString& question, const QString& message, const QString& action,
                              QMessageBox::ButtonRole role, std::function<void()> confirmed, QWidget* parent);

// A warning row: the warning triangle and an orange caption, whose label `text` receives.
QWidget* warningRow(QLabel*& text, QWidget* parent);

// A row of `layout`: the label, then a picker named after it and sized to its items; the label is the
// picker's buddy.
QComboBox* labelledPicker(QBoxLayout& layout, const QString& label, QWidget* parent);

// What a control that acts on one of several items (a row's Save, a model's Download) is named for assistive
// technologies: its text, then the item's, so that the rows' controls are told apart; an ellipsis that ends
// the text (a dialog follows) ends the name. Only the start of a long item's text is said; without an item,
// the text alone.
QString nameActingOn(const QString& action, const QString& item);

// The element of `items` (a library list: modes, snippets, vocabulary) whose id is `id`; null once it has
// gone.
template <typename Items, typename Id> auto* elementWithId(Items& items, const Id& id) {
    const auto found = std::ranges::find(items, id, &std::ranges::range_value_t<Items>::id);
    return found == items.end() ? nullptr : &*found;
}

} // namespace vellorquin::ui
