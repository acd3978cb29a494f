#pragma once

#include "app/desktop/floating_panel_layout.h"
#include "app/desktop/mode_switcher_panel.h"
#include "platform/main_queue.h"

#include <QWidget>
#include <memory>

namespace vellorquin::ui {

class ModeSwitcherWindow;

// The floating mode chooser, centred on the monitor under the pointer. It never takes the focus from the
// program the user works in: while it shows it grabs the keyboard (retrying until the keys of the shortcut
// that opened it are released) and gives it back when it closes. Up, Down and Tab move the highlight, Return
// chooses, Control-Return (or Super-Return) records with the mode, Escape closes.
class QtModeSwitcherPanel final : public ModeSwitcherPanel {
public:
    explicit QtModeSwitcherPanel(platform::MainQueue& queue);
    ~QtModeSwitcherPanel() override;

    void show(const std::vector<DictationMode>& modes, std::optional<platform::Uuid> selectedID,
              ModeCallback onChoose, ModeCallback onRecord) override;
    void hide() override;

    const std::vector<DictationMode>& modes() const { return modes_; }
    const floating_panels::ModeSwitcherSelection& selection() const { return selection_; }
    bool isShown() const;
    // Whether the keyboard grab is held (for tests).
    bool holdsKeyboard() const;
    QWidget* window() const;

    // The window's actions: a key, a click on a row, and the footer's buttons.
    bool handleKey(floating_panels::SwitcherKey key, bool shift, bool command);
    void highlight(std::int64_t row);
    void finish(bool record);

private:
    platform::MainQueue& queue_;
    std::vector<DictationMode> modes_;
    floating_panels::ModeSwitcherSelection selection_;
    ModeCallback onChoose_;
    ModeCallback onRecord_;
    std::unique_ptr<ModeSwitcherWindow> window_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace vellorquin::ui
