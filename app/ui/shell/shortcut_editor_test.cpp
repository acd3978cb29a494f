#include "app/ui/shell/shortcut_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

constexpr std::uint32_t kCtrl = HotKeySpec::kControl;
constexpr std::uint32_t kAlt = HotKeySpec::kOption;
constexpr std::uint32_t kShift = HotKeySpec::kShift;
constexpr std::uint32_t kSuper = HotKeySpec::kCommand;

// An editor bound to a plain value, counting the writes.
struct Bound {
    explicit Bound(HotKeySpec initial) : value(initial) {}
    HotKeySpec value;
    int writes = 0;
    ShortcutEditor editor{QStringLiteral("Mode shortcut"), [this] { return value; },
                          [this](const HotKeySpec& shortcut) {
                              value = shortcut;
                              ++writes;
                          }};
};

TEST(ShortcutEditor, ShowsTheTitleTheKeysInTableOrderAndTheLinuxModifierNames) {
    Bound bound(HotKeySpec{0, kCtrl | kAlt});
    const QComboBox& keys = *bound.editor.keyPicker();
    ASSERT_EQ(keys.count(), 51);
    EXPECT_EQ(keys.itemText(0), QStringLiteral("Space"));
    EXPECT_EQ(keys.itemText(3), QStringLiteral("A"));
    EXPECT_EQ(keys.itemText(50), QStringLiteral("F12"));
    EXPECT_EQ(keys.width(), 150);
    EXPECT_EQ(keys.currentText(), QStringLiteral("A"));

    const QList<QLabel*> labels = bound.editor.findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Mode shortcut"));
    EXPECT_EQ(labels[0]->width(), 130);
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Key"));

    const struct {
        std::uint32_t bit;
        const char* label;
        bool checked;
    } boxes[] = {
        {kCtrl, "Ctrl", true}, {kAlt, "Alt", true}, {kShift, "Shift", false}, {kSuper, "Super", false}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.label);
        ASSERT_NE(bound.editor.modifierBox(box.bit), nullptr);
        EXPECT_EQ(bound.editor.modifierBox(box.bit)->text(), QLatin1String(box.label));
        EXPECT_EQ(bound.editor.modifierBox(box.bit)->isChecked(), box.checked);
    }
    EXPECT_EQ(bound.writes, 0) << "showing writes nothing";
}

TEST(ShortcutEditor, PickingAKeyStoresItsCodeAndKeepsTheModifiers) {
    const struct {
        const char* key;
        std::uint32_t code;
    } cases[] = {{"Space", 49}, {"F12", 111}, {"Z", 6}, {"0", 29}, {"Return", 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bound bound(HotKeySpec{0, kCtrl | kShift | 0x0001});
        bound.editor.keyPicker()->setCurrentText(QLatin1String(c.key));
        EXPECT_EQ(bound.value, (HotKeySpec{c.code, kCtrl | kShift | 0x0001}));
        EXPECT_EQ(bound.writes, 1);
    }
}

TEST(ShortcutEditor, ModifierBoxesSetAndClearOnlyTheirOwnBit) {
    Bound bound(HotKeySpec{0, kCtrl | kAlt});
    bound.editor.modifierBox(kCtrl)->click();
    bound.editor.modifierBox(kAlt)->click();
    EXPECT_EQ(bound.value.modifiers, 0u) << "no modifier at all is kept; the save decides";
    bound.editor.modifierBox(kShift)->click();
    EXPECT_EQ(bound.value.modifiers, kShift) << "Shift alone is kept too";
    bound.editor.modifierBox(kCtrl)->click();
    EXPECT_EQ(bound.value.modifiers, 4608u);
    bound.editor.modifierBox(kSuper)->click();
    EXPECT_EQ(bound.value, (HotKeySpec{0, kCtrl | kShift | kSuper}));

    // A bit the editor does not show survives toggling Alt on and off.
    Bound imported(HotKeySpec{40, kCtrl | 0x0001});
    imported.editor.modifierBox(kAlt)->click();
    EXPECT_EQ(imported.value.modifiers, kCtrl | kAlt | 0x0001);
    imported.editor.modifierBox(kAlt)->click();
    EXPECT_EQ(imported.value, (HotKeySpec{40, kCtrl | 0x0001}));
}

TEST(ShortcutEditor, AKeyOutsideTheChoicesShowsNoKeyUntilOneIsPicked) {
    Bound bound(HotKeySpec{53, kCtrl}); // Escape
    EXPECT_EQ(bound.editor.keyPicker()->currentIndex(), -1);
    bound.editor.modifierBox(kAlt)->click();
    EXPECT_EQ(bound.value, (HotKeySpec{53, kCtrl | kAlt})) << "the unknown key stays while modifiers change";
    bound.editor.keyPicker()->setCurrentText(QStringLiteral("B"));
    EXPECT_EQ(bound.value, (HotKeySpec{11, kCtrl | kAlt}));
}

TEST(ShortcutEditor, RefreshShowsAValueChangedElsewhereWithoutWritingIt) {
    Bound bound(HotKeySpec{0, kCtrl | kAlt});
    bound.value = HotKeySpec{122, kShift | kSuper};
    bound.editor.refresh();
    EXPECT_EQ(bound.editor.keyPicker()->currentText(), QStringLiteral("F1"));
    EXPECT_FALSE(bound.editor.modifierBox(kCtrl)->isChecked());
    EXPECT_TRUE(bound.editor.modifierBox(kShift)->isChecked());
    EXPECT_TRUE(bound.editor.modifierBox(kSuper)->isChecked());
    EXPECT_EQ(bound.writes, 0);
}

} // namespace
} // namespace vellorquin::ui
