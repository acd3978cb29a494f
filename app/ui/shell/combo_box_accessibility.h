#pragma once

namespace vellorquin::ui {

// Qt names a combo box for assistive technologies on Linux by its current choice, whatever name it was given:
// a screen reader met "Classic", "System default" and "Off" where the settings are "Recording indicator",
// "Microphone" and "Mouse recording button", and three shortcut keys named "Space". Once this is installed, a
// combo box is named by its accessible name, else by the label whose buddy it is, and only without either by
// its current choice; the choice stays its value. Installed once for the whole application, before its
// windows are made.
void installComboBoxAccessibility();

} // namespace vellorquin::ui
