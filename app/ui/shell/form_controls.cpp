#include "app/ui/shell/form_controls.h"

#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>

namespace vellorquin::ui {
namespace {

// On a line field: whether it shows only the start of a longer text.
constexpr const char* kShowsStartOnly = "lumaretShowsStartOnly";
// On a line field: whether a StartOnlyNote watches it.
constexpr const char* kNoteShown = "lumaretNoteShown";
// On a button: whether its action removes something (destructiveButton).
constexpr const char* kDestructive = "lumaretDestructive";

// Shows the note of a field that holds only the start of its text when the keyboard brings the focus there:
// the pointer finds it as the field's tooltip, which no key shows.
class StartOnlyNote final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* field = static_cast<QLineEdit*>(watched);
        if (!field->property(kShowsStartOnly).toBool())
            return false;
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Once the focus has settled: a tooltip hides at every change of the focus.
            if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
                QMetaObject::invokeMethod(
                    field,
                    [field] {
                        if (field->hasFocus() && field->property(kShowsStartOnly).toBool())
                            QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())),
                                               field->toolTip(), field);
                    },
                    Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

QPushButton* destructiveButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, recordingRed());
    button->setPalette(palette);
    button->setProperty(kDestructive, true);
    return button;
}

bool isDestructive(const QAbstractButton& button) {
    return button.property(kDestructive).toBool();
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
    // A line field holds at most its length limit (32,767 characters by default) and cuts a longer text it is
    // given; it would also take seconds to lay out millions. A longer text is shown by its start, read-only,
    // so that no edit of the field saves it cut: it stays whole where it is stored. Such a field loses its
    // frame, reading as text rather than as a field to type in, and says why to the pointer (its tooltip), to
    // the keyboard (the same note when it takes the focus) and to assistive technologies (its description).
    const bool tooLong = text.size() > field.maxLength();
    const bool wasTooLong = field.property(kShowsStartOnly).toBool();
    const QString shown = tooLong ? text.left(field.maxLength()) : text;
    if (field.text() == shown && tooLong == wasTooLong)
        return;
    const QSignalBlocker quiet(field);
    if (tooLong != wasTooLong) {
        field.setProperty(kShowsStartOnly, tooLong);
        field.setReadOnly(tooLong);
        field.setFrame(!tooLong);
        if (tooLong && !field.property(kNoteShown).toBool()) {
            field.setProperty(kNoteShown, true);
            field.installEventFilter(new StartOnlyNote(&field));
        }
    }
    const QString note =
        tooLong ? QStringLiteral("This text is too long to edit here (%1 characters); it is kept whole.")
                      .arg(text.size())
                : QString();
    field.setToolTip(note);
    field.setAccessibleDescription(note);
    field.setText(shown);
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

QString nameActingOn(const QString& action, const QString& item) {
    // About a line of speech: enough to tell the item, not the whole of a phrase of thousands of characters.
    constexpr qsizetype kSaidCharacters = 60;
    const QString ellipsis = QStringLiteral("…");
    QString said = item.simplified();
    if (said.size() > kSaidCharacters) {
        qsizetype end = kSaidCharacters;
        if (said[end - 1].isHighSurrogate())
            --end; // never half a character
        said = said.left(end) + ellipsis;
    }
    if (said.isEmpty())
        return action;
    const bool opensDialog = action.endsWith(ellipsis);
    return (opensDialog ? action.chopped(ellipsis.size()) : action) + QLatin1Char(' ') + said +
           (opensDialog ? ellipsis : QString());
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
