#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <set>

namespace vellorquin::ui {

// An assistive technology reading the program in process, as a client of the accessibility bus reads it
// through Qt's bridge: every element that an accessibility event names, as the event is sent (the bridge
// asks for it, its parent and its place there), and at every turn of the event loop, where the bus's
// questions are answered, the whole tree from the application down (names, roles, states, relations, the
// focused child, parents and children). A widget of ours asked for after it was destroyed is then read
// through a freed pointer: AddressSanitizer reports it (scripts/test --sanitize), and Qt's own reads of it
// crash where freed memory is filled (ASAN_OPTIONS max_free_fill_size).
class AccessibilityReader final : public QObject {
public:
    AccessibilityReader() {
        QAccessible::setActive(true);
        QAccessible::installUpdateHandler(&AccessibilityReader::heard);
        turn_.setInterval(0);
        connect(&turn_, &QTimer::timeout, this, [this] { readAll(); });
        turn_.start();
    }
    ~AccessibilityReader() override {
        turn_.stop();
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::setActive(false);
    }
    AccessibilityReader(const AccessibilityReader&) = delete;
    AccessibilityReader& operator=(const AccessibilityReader&) = delete;

    // Reads the whole tree now, as a client asking between two events does.
    void readAll() {
        visited_.clear();
        names_.clear();
        read(QAccessible::queryAccessibleInterface(QCoreApplication::instance()), 0);
        ++reads_;
    }
    // How many whole reads were made; whether the last one read an element of this name.
    int reads() const { return reads_; }
    bool read(const QString& name) const { return names_.count(name) != 0; }

private:
    static constexpr int kDeepest = 60;
    static constexpr std::size_t kMostElements = 20000;

    static void heard(QAccessibleEvent* event) {
        QAccessibleInterface* element = event->accessibleInterface();
        if (!element || !element->isValid())
            return;
        (void)element->text(QAccessible::Name);
        (void)element->role();
        (void)element->state();
        if (QAccessibleInterface* parent = element->parent())
            (void)parent->indexOfChild(element);
        const int children = element->childCount();
        for (int i = 0; i < children; ++i)
            if (QAccessibleInterface* child = element->child(i))
                (void)child->role();
    }

    void read(QAccessibleInterface* element, int depth) {
        if (!element || !element->isValid() || depth > kDeepest || visited_.size() > kMostElements)
            return;
        if (!visited_.insert(element).second)
            return;
        names_.insert(element->text(QAccessible::Name));
        (void)element->text(QAccessible::Description);
        (void)element->text(QAccessible::Value);
        (void)element->role();
        (void)element->state();
        (void)element->rect();
        for (const auto& [related, relation] : element->relations()) {
            (void)relation;
            if (related)
                (void)related->text(QAccessible::Name);
        }
        if (QAccessibleInterface* focused = element->focusChild())
            (void)focused->role();
        if (QAccessibleInterface* parent = element->parent())
            (void)parent->indexOfChild(element);
        const int children = element->childCount();
        for (int i = 0; i < children; ++i)
            read(element->child(i), depth + 1);
    }

    QTimer turn_;
    std::set<QAccessibleInterface*> visited_;
    std::set<QString> names_;
    int reads_ = 0;
};

} // namespace vellorquin::ui
