#pragma once

#include "app/library/hot_key_spec.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace vellorquin::ui {

// The one-row editor of a global shortcut: a title, the key picker and the four modifier boxes. It keeps no
// copy of the shortcut: it shows what `read` gives and hands every change to `write` as a whole shortcut.
// It accepts every combination, even one without modifiers; the page's save action validates. Modifier bits
// it does not show survive every edit.
class ShortcutEditor final : public QWidget {
public:
    ShortcutEditor(const QString& title, std::function<HotKeySpec()> read,
                   std::function<void(const HotKeySpec&)> write, QWidget* parent = nullptr);

    // Shows the bound shortcut again; call it when the value may have changed elsewhere.
    void refresh();

    QComboBox* keyPicker() const { return keys_; }
    // The box of one modifier bit (HotKeySpec::kControl, kOption, kShift or kCommand).
    QCheckBox* modifierBox(std::uint32_t bit) const;

private:
    QCheckBox* modifier(const QString& label, std::uint32_t bit, const QString& title);

    std::function<HotKeySpec()> read_;
    std::function<void(const HotKeySpec&)> write_;
    QComboBox* keys_;
    std::vector<std::pair<std::uint32_t, QCheckBox*>> modifiers_;
};

} // namespace vellorquin::ui
