#pragma once

class QObject;

namespace vellorquin::ui {

// A menu that pops up from a button (a transcript's "More actions"), as assistive technologies meet it. Qt
// leaves an open popup menu out of the application's windows on the accessibility bus, so that a screen
// reader walking the program found no element with the focus while the menu was open, and a menu opened from
// the keyboard (Space or Return on its button) had no item active until an arrow key, so that nothing was
// said as it opened. Once this is installed, an open menu that belongs to no menu bar is a window of the
// application there, and a menu opened from the keyboard begins on its first item, which is told focused as
// every item the keys reach is, and alone: neither the menu nor the control it opened from says it has the
// focus meanwhile. Installed once for the whole application, before its windows are made;
// `owner` keeps what it installs.
void installMenuAccessibility(QObject& owner);

} // namespace vellorquin::ui
