#include "app/ui/shell/prominent_button.h"

#include <QPushButton>

namespace vellorquin::ui {

void makeProminent(QPushButton& button) {
    button.setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(0, 199, 190); color: black; border: none; border-radius: 6px;"
        " padding: 6px 14px; }"
        "QPushButton:pressed { background-color: rgb(0, 170, 162); }"
        "QPushButton:disabled { background-color: rgba(0, 199, 190, 90); color: rgba(0, 0, 0, 110); }"));
}

} // namespace vellorquin::ui
