#pragma once

#include "app/library/library_state.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/shell_test_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest/qtestspontaneevent.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin::ui {

// A page of the running interface, shown through the store as the sidebar would, over the real store and its
// library folder; with the library file as the user's disk holds it, and a way to make every save fail.
class PageTest : public ShellTest {
protected:
    template <class View> View& show(SidebarPage page) {
        if (!application)
            start();
        store().setPage(page);
        settle();
        auto* view = dynamic_cast<View*>(application->window().pageWidget());
        if (!view)
            throw std::logic_error("the page is not shown");
        return *view;
    }

    // The controls of `page` in the order that Tab reaches them, as the user meets them: the window is shown
    // and active, the first control that takes Tab focus has it, and Tab is pressed until the focus leaves
    // the page or comes back.
    std::vector<QWidget*> tabWalk(QWidget& page) {
        QWidget& window = *page.window();
        window.show();
        window.activateWindow();
        settle();
        QWidget* first = nullptr;
        for (QWidget* w = page.nextInFocusChain(); w != &page && !first; w = w->nextInFocusChain())
            if (page.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible())
                first = w;
        std::vector<QWidget*> reached;
        if (!first)
            return reached;
        first->setFocus(Qt::TabFocusReason);
        settle();
        for (QWidget* focused = QApplication::focusWidget(); focused && page.isAncestorOf(focused);
             focused = QApplication::focusWidget()) {
            if (!reached.empty() && focused == reached.front())
                break;
            reached.push_back(focused);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(focused, &tab);
            settle();
            if (reached.size() > 500)
                throw std::logic_error("Tab never leaves the page");
        }
        return reached;
    }
    // A key as the window system delivers it, pressed and released: to the focus object of the window that
    // has the keyboard, which is the control that has the focus in it, even when that control is disabled and
    // so was not given the focus back when the window was activated.
    static void pressKey(Qt::Key key) {
        QObject* target = QGuiApplication::focusObject();
        ASSERT_NE(target, nullptr);
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ")
                             : key == Qt::Key_Tab ? QStringLiteral("\t")
                                                  : QStringLiteral("\r");
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            QSpontaneKeyEvent::setSpontaneous(&event);
            QApplication::instance()->notify(target, &event);
        }
    }
    // Types lower-case `letters` at the end of `field` or `editor`, a key at a time, as the keyboard does.
    void typeAtEnd(QLineEdit& field, std::string_view letters) {
        field.end(false);
        typeKeys(field, letters);
    }
    void typeAtEnd(QPlainTextEdit& editor, std::string_view letters) {
        editor.moveCursor(QTextCursor::End);
        typeKeys(editor, letters);
    }
    void typeKeys(QWidget& control, std::string_view letters) {
        for (const char letter : letters) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                            QString(QChar::fromLatin1(letter)));
            QApplication::sendEvent(&control, &press);
        }
        settle();
    }
    // Whether `control` shows that it has the keyboard focus: it has it, and it is drawn clearly otherwise
    // than without it (a ring, a frame), as the window shows it now. The focus is taken away and given back
    // to compare.
    static ::testing::AssertionResult showsTheFocus(QWidget& control) {
        if (!control.hasFocus())
            return ::testing::AssertionFailure() << "it has not the focus";
        const QImage focused = control.grab().toImage();
        control.clearFocus();
        const QImage unfocused = control.grab().toImage();
        control.setFocus(Qt::OtherFocusReason);
        int clearlyChanged = 0; // pixels with a colour channel 64 levels or more apart
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x) {
                const QColor a = focused.pixelColor(x, y);
                const QColor b = unfocused.pixelColor(x, y);
                if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())}) >= 64)
                    ++clearlyChanged;
            }
        if (clearlyChanged < 10)
            return ::testing::AssertionFailure()
                   << "its focus is not seen: " << clearlyChanged << " pixels change clearly with it";
        return ::testing::AssertionSuccess();
    }
    // What assistive technology reads as the control's name.
    static QString accessibleName(QWidget* control) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // Gives `stop` the focus, as Tab does: assistive technologies read a name for it, and it is the one
    // element of its window that tells them it has the focus.
    void expectNamedAndAloneFocused(QWidget& stop) {
        SCOPED_TRACE(stop.metaObject()->className());
        EXPECT_FALSE(accessibleName(&stop).isEmpty());
        stop.setFocus(Qt::TabFocusReason);
        settle();
        std::vector<std::string> focused; // the classes of the elements that say they have it
        const std::function<void(QAccessibleInterface*)> collect = [&](QAccessibleInterface* element) {
            if (!element)
                return;
            if (element->state().focused)
                focused.emplace_back(element->object() ? element->object()->metaObject()->className() : "");
            for (int i = 0; i < element->childCount(); ++i)
                collect(element->child(i));
        };
        collect(QAccessible::queryAccessibleInterface(stop.window()));
        EXPECT_EQ(focused, std::vector<std::string>{stop.metaObject()->className()});
    }

    // `stop` says for assistive technologies what it acts on: a button is not named by a bare verb that rows
    // and models repeat alike, nor a shortcut's key or modifier by the key alone, nor a combo box by its
    // current choice (a screen reader met four "Download", a "Save" and "Remove" on every vocabulary row,
    // three "Space" and many "Ctrl", and "Classic", "System default" and "Off" for settings).
    static void expectSaysWhatItActsOn(QWidget& stop) {
        static const char* const kBareNames[] = {
            "Download", "Use model",     "Selected",  "Remove", "Remove…", "Save", "Save snippet", "Edit",
            "Delete",   "Preview / Run", "Copy JSON", "Key",    "Ctrl",    "Alt",  "Shift",        "Super"};
        const QString name = accessibleName(&stop);
        SCOPED_TRACE(name.toStdString());
        for (const char* bare : kBareNames)
            EXPECT_NE(name, QString::fromUtf8(bare)) << "a bare name on a " << stop.metaObject()->className();
        if (const auto* box = qobject_cast<const QComboBox*>(&stop)) {
            EXPECT_NE(name, box->currentText()) << "a combo box named by its choice";
        }
    }

    const std::filesystem::path& library() const { return libraryFolder; }
    // The library file; none when nothing has been saved yet.
    std::optional<LibraryState> savedLibrary() {
        if (application) {
            EXPECT_TRUE(settleUntil([&] { return !store().isSaving(); }));
        }
        const auto file = library() / "library.json";
        if (!std::filesystem::exists(file))
            return std::nullopt;
        return LibraryState::decode(testing_support::readFile(file));
    }
    // Lets the saves handed to the writer end and their outcomes reach the store and the pages: what a save's
    // outcome changes in the store reaches the pages in a change round posted after it.
    void finishSaves() { EXPECT_TRUE(settleSaves()); }
    // Saves the current edited library, as the start of a test's story.
    void saveNow() { ASSERT_TRUE(store().persist(store().library())); }

    // A folder takes the library file's place, so every later save is refused for good as it is written
    // (the vault never writes over what is not a private file), until restoreSaving(). Saves already handed
    // to the writer finish first, on either side: breaking or mending the file under one would end it at
    // random.
    void breakSaving() {
        if (application) {
            EXPECT_TRUE(settleUntil([&] { return !store().isSaving(); }));
        }
        std::error_code absent;
        std::filesystem::rename(library() / "library.json", dir / "library.json.kept", absent);
        std::filesystem::create_directories(library() / "library.json");
    }
    void restoreSaving() {
        if (application) {
            EXPECT_TRUE(settleUntil([&] { return !store().isSaving(); }));
        }
        std::filesystem::remove(library() / "library.json");
        std::error_code absent;
        std::filesystem::rename(dir / "library.json.kept", library() / "library.json", absent);
    }
    static constexpr const char* kSaveFailure =
        "Could not save your changes: The library location must contain private regular files owned by this "
        "user, without links.";
};

} // namespace vellorquin::ui
