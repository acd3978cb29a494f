#pragma once

#include "app/core/app_store.h"
#include "platform/main_queue.h"

class QWidget;

namespace vellorquin::ui {

// The services of the running program: the real ones that exist so far (recording and meeting capture
// through PulseAudio, on-device streaming recognition, the resident local recogniser, model downloads, the
// keyring, playback, file dialogs, the user defaults) and, for the services still being built, the inert
// stand-ins the tests use. Each stand-in is replaced here when its real service lands.
AppStore::Services programServices(platform::MainQueue& queue, QWidget* dialogParent);

} // namespace vellorquin::ui
