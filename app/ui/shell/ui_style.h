#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The look shared by the shell and the pages: the text styles (sizes in pixels, the platform's points), the
// mint accent, secondary and warning colours. Pages build their texts with these helpers instead of fonts and
// colours of their own.
namespace vellorquin::ui {

enum class TextStyle { largeTitle, title, title2, headline, body, callout, caption };

QFont font(TextStyle style, bool semibold = false);
QColor mint();
QColor warningOrange();
QColor recordingRed();
// The window text colour of `widget`'s palette at an opacity: 0.035 tints a card, 0.07 draws its border.
QColor primaryAt(const QWidget& widget, double opacity);
QColor secondaryText(const QWidget& widget);

// A wrapping text label in a style; `secondary` greys it.
QLabel* textLabel(const QString& text, TextStyle style = TextStyle::body, bool secondary = false,
                  QWidget* parent = nullptr);
// A caption in orange, for warnings.
QLabel* warningLabel(const QString& text, QWidget* parent = nullptr);
// Makes a label's text selectable for copying.
void makeSelectable(QLabel& label);

} // namespace vellorquin::ui
