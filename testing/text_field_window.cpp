// A stand-in for another program with text fields, exposed on the accessibility bus (run it with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Options: --title T, --password (the password field has the focus),
// --report-changes (prints "changed <text>" whenever the one-line field's text changes).
// It shows a window with a one-line field "message" (placeholder "Write a message"), a password field and a
// multi-line field, prints "ready 0x<window id>" once the window is shown and active (for Qt and for the
// window manager, which publishes it as the root window's _NET_ACTIVE_WINDOW a moment later), and answers
// commands on its standard input, one per line:
//   value              prints "value <text of the one-line field>"
//   set <text>         sets the one-line field's text and prints "ok"
//   select <from> <n>  selects n characters of it from `from` and prints "ok"
//   focus <which>      focuses "message", "password" or "notes" and prints "ok"
//   refocus            moves the focus to another field and back (the one-line field's selection kept), which
//                      tells the accessibility bus again what has the focus, and prints "ok"
//   recreate           replaces the one-line field by a new one with the same text, place and selection
// It ends when its standard input closes.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Whether the window manager names `window` as the active window.
bool activeForTheWindowManager(Display* display, unsigned long window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const bool read = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW,
                                         &type, &format, &count, &after, &data) == Success;
    const bool named = read && data != nullptr && count == 1 && format == 32 &&
                       *reinterpret_cast<unsigned long*>(data) == window;
    if (data != nullptr)
        XFree(data);
    return named;
}

QLineEdit* makeMessageField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName("message");
    field->setAccessibleName("Message");
    field->setPlaceholderText("Write a message");
    return field;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QString title = "Text fields";
    bool passwordFirst = false;
    bool reportChanges = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (option == "--password")
            passwordFirst = true;
        else if (option == "--report-changes")
            reportChanges = true;
    }
    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    QLineEdit* message = makeMessageField(&window);
    auto* password = new QLineEdit(&window);
    password->setObjectName("password");
    password->setAccessibleName("Password");
    password->setEchoMode(QLineEdit::Password);
    password->setText("hunter2-secret");
    auto* notes = new QPlainTextEdit(&window);
    notes->setObjectName("notes");
    layout->addWidget(message);
    layout->addWidget(password);
    layout->addWidget(notes);
    window.resize(420, 260);
    window.show();
    window.activateWindow();
    (passwordFirst ? static_cast<QWidget*>(password) : message)->setFocus();
    if (reportChanges)
        QObject::connect(message, &QLineEdit::textChanged,
                         [](const QString& text) { say("changed " + text.toStdString()); });

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    QTimer readiness;
    readiness.setInterval(20);
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return;
        }
        if (!activeForTheWindowManager(display, window.winId()))
            return;
        readiness.stop();
        say("ready 0x" + QString::number(window.winId(), 16).toStdString());
    });
    readiness.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            const std::string command = line.substr(0, line.find(' '));
            const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
            if (command == "value") {
                say("value " + message->text().toStdString());
            } else if (command == "set") {
                message->setText(QString::fromStdString(argument));
                say("ok");
            } else if (command == "select") {
                int from = 0, length = 0;
                std::sscanf(argument.c_str(), "%d %d", &from, &length);
                message->setSelection(from, length);
                say("ok");
            } else if (command == "focus") {
                QWidget* which = argument == "password" ? static_cast<QWidget*>(password)
                                 : argument == "notes"  ? static_cast<QWidget*>(notes)
                                                        : message;
                which->setFocus();
                say("ok");
            } else if (command == "refocus") {
                QWidget* had = QApplication::focusWidget();
                const int start = message->selectionStart();
                const int length = message->selectionLength();
                const int cursor = message->cursorPosition();
                (had == notes ? static_cast<QWidget*>(message) : notes)->setFocus();
                if (had != nullptr)
                    had->setFocus();
                if (start >= 0)
                    message->setSelection(start, length);
                else
                    message->setCursorPosition(cursor);
                say("ok");
            } else if (command == "recreate") {
                QLineEdit* fresh = makeMessageField(&window);
                fresh->setText(message->text());
                const int start = message->selectionStart();
                const int length = message->selectionLength();
                layout->replaceWidget(message, fresh);
                delete message;
                message = fresh;
                if (start >= 0)
                    message->setSelection(start, length);
                message->setFocus();
                say("ok");
            } else {
                say("unknown " + command);
            }
        }
    });
    const int status = application.exec();
    XCloseDisplay(display);
    return status;
}
