#pragma once

class QPushButton;

namespace vellorquin::ui {

// Gives a button the filled accent look of a page's main action (mint, dark text, rounded), dimmed while
// disabled.
void makeProminent(QPushButton& button);

} // namespace vellorquin::ui
