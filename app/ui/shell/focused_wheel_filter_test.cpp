#include "app/ui/pages/mode_card.h"
#include "app/ui/pages/modes_view.h"
#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/shortcut_editor.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace vellorquin::ui {
namespace {

// What a value control shows.
QString valueOf(const QWidget& control) {
    if (const auto* picker = qobject_cast<const QComboBox*>(&control))
        return picker->currentText();
    if (const auto* box = qobject_cast<const QAbstractSpinBox*>(&control))
        return box->text();
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(&control))
        return QString::number(slider->value());
    return QString();
}

class FocusedWheelTest : public PageTest {
protected:
    // Turns the wheel with the pointer held at `at` in the main window, `notches` times (down the page when
    // negative). Each turn arrives as the window system delivers it: at the widget under the pointer, which
    // Qt may focus and which hands it on to its parents while it does not take it.
    void turnWheel(QPoint at, int notches) {
        QWidget& window = application->window();
        for (int i = 0; i < std::abs(notches); ++i) {
            QWidget* target = window.childAt(at);
            ASSERT_NE(target, nullptr);
            const QPointF local = target->mapFrom(&window, QPointF(at));
            QWheelEvent wheel(local, window.mapToGlobal(QPointF(at)), QPoint(),
                              QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            // As QTest delivers input: sendEvent() would take the spontaneity away.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            QApplication::instance()->notify(target, &wheel);
            settle();
        }
    }

    static QScrollBar& pageScrollBar(QWidget& control) {
        QWidget* holder = control.parentWidget();
        while (holder && !qobject_cast<QScrollArea*>(holder))
            holder = holder->parentWidget();
        if (!holder)
            throw std::logic_error("the control is not in a scroll area");
        return *static_cast<QScrollArea*>(holder)->verticalScrollBar();
    }
};

// Scrolling a page with the pointer over its pickers, spin boxes and sliders scrolls the page and changes
// none of them; once the user has focused a control, the wheel changes it.
TEST_F(FocusedWheelTest, TheWheelScrollsThePageOverAControlUntilTheControlIsFocused) {
    struct Case {
        const char* name;
        std::function<QWidget*()> control;
    } cases[] = {
        {"Configuration: the voice workflow key",
         [&]() -> QWidget* {
             return show<ConfigurationView>(SidebarPage::configuration)
                 .recordingOutput()
                 ->workflowEditor()
                 ->keyPicker();
         }},
        {"Configuration: the days recordings are kept",
         [&]() -> QWidget* {
             return show<ConfigurationView>(SidebarPage::configuration).privacyStorage()->retentionStepper();
         }},
        // A card added after the page was made.
        {"Modes: the tone of a new mode",
         [&]() -> QWidget* {
             show<ModesView>(SidebarPage::modes).newModeButton()->click();
             settle();
             ModeCard& added = *show<ModesView>(SidebarPage::modes).cards().back();
             added.editGroup()->setOpen(true);
             added.toneToggle()->click();
             settle();
             return added.toneSlider();
         }},
    };
    start();
    store().updateLibrary([](LibraryState& library) { library.settings.retentionDays = 30; });
    saveNow();
    MainWindow& window = application->window();
    window.show();
    window.activateWindow();
    window.resize(window.minimumSize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.control();
        settle();
        ASSERT_TRUE(control->isVisible());
        QScrollBar& scroll = pageScrollBar(*control);
        ASSERT_GT(scroll.maximum(), scroll.minimum()) << "the page scrolls at this size";
        // The control in the middle of the page's view, with the pointer over it and the focus elsewhere.
        scroll.setValue(control->mapTo(window.pageWidget()->parentWidget(), QPoint(0, 0)).y() -
                        scroll.pageStep() / 2);
        settle();
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        const QPoint pointer = control->mapTo(&window, control->rect().center());
        QWidget* under = window.childAt(pointer);
        ASSERT_TRUE(under == control || control->isAncestorOf(under));
        const QString value = valueOf(*control);
        const LibraryState library = store().library();
        const AppSettings edited = store().editedSettings();

        const int start = scroll.value();
        turnWheel(pointer, -10);
        const int down = scroll.value();
        EXPECT_TRUE(down > start || start == scroll.maximum()) << start << " to " << down;
        turnWheel(pointer, 10);
        EXPECT_TRUE(scroll.value() < down || down == scroll.minimum()) << down << " to " << scroll.value();
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
        EXPECT_EQ(valueOf(*control), value);
        EXPECT_TRUE(store().library() == library) << "no control under the pointer changed a setting";
        EXPECT_TRUE(store().editedSettings() == edited) << "nor edited one";

        // Focused (with Tab), it takes the wheel: one way or the other its value moves.
        scroll.setValue(control->mapTo(window.pageWidget()->parentWidget(), QPoint(0, 0)).y() -
                        scroll.pageStep() / 2);
        settle();
        control->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(control->hasFocus());
        const QPoint over = control->mapTo(&window, control->rect().center());
        const int held = scroll.value();
        turnWheel(over, -1);
        const QString afterDown = valueOf(*control);
        turnWheel(over, 1);
        EXPECT_TRUE(afterDown != value || valueOf(*control) != value);
        EXPECT_EQ(scroll.value(), held) << "the page stays where it is";
    }
}

} // namespace
} // namespace vellorquin::ui
