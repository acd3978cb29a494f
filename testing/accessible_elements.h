#pragma once

#include <atspi/atspi.h>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A program's elements on the accessibility bus, read as a screen reader reads them (atspi_init() first).
namespace testing_support {

// More than every control of Lumaret's main window; a walk that would go on is cut there.
inline constexpr int kMaximumAccessibleElements = 5000;

inline bool hasState(AtspiAccessible* element, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool has = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr)
        g_object_unref(states);
    return has;
}

// Calls visit(element, its name) for the elements of the program `pid`, walked afresh (nothing of an earlier
// walk is taken from libatspi's cache), at most kMaximumAccessibleElements of them.
inline void forEachAccessibleElement(pid_t pid,
                                     const std::function<void(AtspiAccessible*, std::string_view)>& visit) {
    std::vector<AtspiAccessible*> pending; // each holds a reference
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint programs = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < programs; ++i) {
        AtspiAccessible* program = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (program == nullptr)
            continue;
        if (atspi_accessible_get_process_id(program, nullptr) == static_cast<guint>(pid)) {
            atspi_accessible_clear_cache(program);
            pending.push_back(program);
        } else {
            g_object_unref(program);
        }
    }
    g_object_unref(desktop);
    for (int walked = 0; !pending.empty(); ++walked) {
        AtspiAccessible* element = pending.back();
        pending.pop_back();
        if (walked < kMaximumAccessibleElements) {
            gchar* name = atspi_accessible_get_name(element, nullptr);
            visit(element, name != nullptr ? std::string_view(name) : std::string_view());
            g_free(name);
            const gint children = atspi_accessible_get_child_count(element, nullptr);
            for (gint i = 0; i < children; ++i)
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr))
                    pending.push_back(child);
        }
        g_object_unref(element);
    }
}

// Presses the program's push button of that name that is shown, as a screen reader's user would; false when
// there is none yet.
inline bool pressButton(pid_t pid, std::string_view name) {
    bool pressed = false;
    forEachAccessibleElement(pid, [&](AtspiAccessible* element, std::string_view elementName) {
        if (pressed || elementName != name ||
            atspi_accessible_get_role(element, nullptr) != ATSPI_ROLE_PUSH_BUTTON ||
            !hasState(element, ATSPI_STATE_SHOWING))
            return;
        if (AtspiAction* action = atspi_accessible_get_action_iface(element)) {
            const gint actions = atspi_action_get_n_actions(action, nullptr);
            for (gint i = 0; i < actions && !pressed; ++i) {
                gchar* actionName = atspi_action_get_action_name(action, i, nullptr);
                if (actionName != nullptr && std::string_view(actionName) == "Press")
                    pressed = atspi_action_do_action(action, i, nullptr);
                g_free(actionName);
            }
            g_object_unref(action);
        }
    });
    return pressed;
}

} // namespace testing_support
