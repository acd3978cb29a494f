#pragma once

class QPushButton;

namespace vellorquin::ui {

// Gives a button the filled accent look of a page's main action (mint, dark text, rounded), dimmed while
// disabled, with a dark focus ring that shows on the mint.
void makeProminent(QPushButton& button);

} // namespace vellorquin::ui
