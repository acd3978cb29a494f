#pragma once

namespace vellorquin::ui {

// A widget that hands the keyboard focus to another (its focus proxy) says it has the focus whenever that
// other widget has it, and Qt tells assistive technologies so: a screen reader met two focused elements, one
// without a name, for a page's scroll area or a text editor (the viewport hands its focus to its area) and
// for a dialog's first button (the button box hands its focus to it). Once this is installed, the viewports
// and the button boxes of the application say they have the focus only when they have it themselves.
// Installed once for the whole application, before its windows are made.
void installFocusProxyAccessibility();

} // namespace vellorquin::ui
