#include "platform/atspi/atspi_accessibility_bridge.h"

#include "platform/atspi/accessibility_bus_launcher.h"

#include <atomic>
#include <atspi/atspi.h>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

constexpr int kTimeoutMilliseconds = static_cast<int>(AtspiAccessibilityBridge::kCallTimeout.count());
// A call is one or a few round trips, each bounded by the time-out; past this the caller gives up waiting.
constexpr auto kCallerPatience = std::chrono::seconds(3);
constexpr int kMaximumAncestors = 64;
constexpr std::size_t kMaximumKnownObjects = 4096;

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

bool accessibilityBusExists() {
    const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const accessibility_bus_launcher::SessionBus bus = accessibility_bus_launcher::connectSessionBus();
    return bus && accessibility_bus_launcher::answersAddress(bus.get());
}

template <class T> struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, Unref<T>>;

struct GFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedString = std::unique_ptr<gchar, GFreeString>;

// Reads succeed or give none; the error of a failed read is dropped here.
struct Failure {
    GError* error = nullptr;
    ~Failure() {
        if (error != nullptr)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

AccessibleElement identify(AtspiAccessible* object) {
    auto* base = ATSPI_OBJECT(object);
    return {base->app != nullptr && base->app->bus_name != nullptr ? base->app->bus_name : "",
            base->path != nullptr ? base->path : ""};
}

// The connection to the accessibility bus and the focus tracker. libatspi keeps process-wide state that
// cannot be set up twice, so there is one for the process, on a thread of its own that runs its events;
// it lives until the process ends.
class Engine {
public:
    static Engine& instance() {
        static Engine* engine = new Engine(); // never destroyed: libatspi cannot be shut down and restarted
        return *engine;
    }

    // Runs `work` on the engine's thread with the bus connected; `fallback` when there is no bus, or when the
    // thread does not get to it in time.
    template <class R> R call(std::function<R()> work, R fallback) {
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        auto* job = new std::function<void()>([this, promise, work = std::move(work), fallback] {
            try {
                promise->set_value(connect() ? work() : fallback);
            } catch (...) {
                promise->set_value(fallback);
            }
        });
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        if (future.wait_for(kCallerPatience) != std::future_status::ready)
            return fallback;
        return future.get();
    }

    // On the engine's thread.
    AtspiAccessible* object(const AccessibleElement& element) {
        const auto found = objects_.find(element);
        return found == objects_.end() ? nullptr : found->second.get();
    }
    AccessibleElement remember(AtspiAccessible* object) {
        const AccessibleElement element = identify(object);
        if (!objects_.contains(element)) {
            if (objects_.size() >= kMaximumKnownObjects)
                forgetOldest();
            objects_.emplace(element,
                             Owned<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object))));
            order_.push_back(element);
        }
        return element;
    }

    // The element that gained the focus last in the program.
    std::optional<AccessibleElement> focused(pid_t pid) {
        std::lock_guard lock(mutex_);
        const auto found = focus_.find(pid);
        return found == focus_.end() ? std::nullopt : std::optional(found->second);
    }
    // Whether the focus tracker runs: the bus answered when a call connected.
    bool tracking() const { return connected_; }
    // How many focus gains the tracker has seen, in any program.
    std::uint64_t gains() {
        std::lock_guard lock(mutex_);
        return gains_;
    }
    // Waits until a focus gain after the `seen`th arrives; false when none does within `limit`.
    bool awaitGain(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return gained_.wait_for(lock, limit, [&] { return gains_ != seen; });
    }

private:
    Engine() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
        });
        thread_.detach();
    }

    // On the engine's thread. Connects once the accessibility bus exists; asks again at most every 2 s.
    bool connect() {
        if (connected_)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (lastAttempt_ && now - *lastAttempt_ < std::chrono::seconds(2))
            return false;
        lastAttempt_ = now;
        if (!accessibilityBusExists())
            return false;
        atspi_set_timeout(kTimeoutMilliseconds, -1);
        if (atspi_init() > 1)
            return false;
        atspi_set_main_context(context_);
        AtspiEventListener* listener = atspi_event_listener_new(&Engine::focusChanged, this, nullptr);
        Failure failure;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", &failure)) {
            g_object_unref(listener);
            return false;
        }
        connected_ = true;
        return true;
    }

    static void focusChanged(AtspiEvent* event, void* data) {
        auto* engine = static_cast<Engine*>(data);
        if (event->source != nullptr) {
            Failure failure;
            const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, &failure));
            if (!failure.failed() && pid > 0) {
                // A loss is not recorded: whether the element has the focus still is asked when it matters,
                // since a keyboard grab takes it from GTK programs' fields for as long as the grab lasts.
                if (event->detail1 != 0) {
                    const AccessibleElement element = engine->remember(event->source);
                    std::lock_guard lock(engine->mutex_);
                    engine->focus_[pid] = element;
                    ++engine->gains_;
                    engine->gained_.notify_all();
                }
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void forgetOldest() {
        std::lock_guard lock(mutex_);
        while (objects_.size() >= kMaximumKnownObjects / 2 && !order_.empty()) {
            const AccessibleElement oldest = order_.front();
            order_.pop_front();
            bool focusedNow = false;
            for (const auto& [pid, element] : focus_)
                focusedNow = focusedNow || element == oldest;
            if (focusedNow)
                order_.push_back(oldest);
            else
                objects_.erase(oldest);
        }
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_ = false; // set on the engine's thread
    std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
    std::map<AccessibleElement, Owned<AtspiAccessible>> objects_; // engine thread only
    std::deque<AccessibleElement> order_;
    std::mutex mutex_; // guards focus_ and gains_ (read by callers) and the forgetting
    std::condition_variable gained_;
    std::map<pid_t, AccessibleElement> focus_;
    std::uint64_t gains_ = 0;
};

// On the engine's thread.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Owned<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

AtspiRole roleOf(AtspiAccessible* object) {
    Failure failure;
    const AtspiRole role = atspi_accessible_get_role(object, &failure);
    return failure.failed() ? ATSPI_ROLE_INVALID : role;
}

bool isDocument(AtspiRole role) {
    return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_TEXT ||
           role == ATSPI_ROLE_DOCUMENT_FRAME;
}

bool isWindow(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

std::optional<std::string> neutralRole(AtspiAccessible* object) {
    const AtspiRole role = roleOf(object);
    switch (role) {
    case ATSPI_ROLE_INVALID:
        return std::nullopt;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
        return accessible_role::textField;
    case ATSPI_ROLE_TEXT:
        return hasState(object, ATSPI_STATE_MULTI_LINE) ? accessible_role::textArea
                                                        : accessible_role::textField;
    case ATSPI_ROLE_COMBO_BOX:
        return accessible_role::comboBox;
    case ATSPI_ROLE_TERMINAL:
        return accessible_role::textArea;
    default:
        if (isDocument(role) && hasState(object, ATSPI_STATE_EDITABLE))
            return accessible_role::textArea;
        OwnedString name(atspi_accessible_get_role_name(object, nullptr));
        return name ? std::optional<std::string>(name.get()) : std::nullopt;
    }
}

std::optional<std::string> present(gchar* owned) {
    OwnedString text(owned);
    if (!text || *text == '\0')
        return std::nullopt;
    return std::string(text.get());
}

std::optional<std::string> attribute(AtspiAccessible* object, const char* name) {
    GHashTable* attributes = atspi_accessible_get_attributes(object, nullptr);
    if (attributes == nullptr)
        return std::nullopt;
    std::optional<std::string> value;
    if (const auto* found = static_cast<const gchar*>(g_hash_table_lookup(attributes, name)); found && *found)
        value = found;
    g_hash_table_unref(attributes);
    return value;
}

// Selection start and end, else the caret twice.
std::optional<std::pair<int, int>> selectionOffsets(AtspiText* text) {
    Failure failure;
    const gint selections = atspi_text_get_n_selections(text, &failure);
    if (failure.failed())
        return std::nullopt;
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
        if (range == nullptr)
            return std::nullopt;
        const std::pair<int, int> offsets{std::min(range->start_offset, range->end_offset),
                                          std::max(range->start_offset, range->end_offset)};
        g_boxed_free(ATSPI_TYPE_RANGE, range);
        return offsets;
    }
    Failure caretFailure;
    const gint caret = atspi_text_get_caret_offset(text, &caretFailure);
    if (caretFailure.failed() || caret < 0)
        return std::nullopt;
    return std::pair<int, int>{caret, caret};
}

std::optional<std::string> documentAddress(AtspiAccessible* start) {
    Owned<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(start)));
    for (int level = 0; current && level < kMaximumAncestors; ++level) {
        if (Owned<AtspiDocument> document{atspi_accessible_get_document_iface(current.get())}) {
            for (const char* name : {"DocURL", "URI"}) {
                gchar* key = const_cast<gchar*>(name);
                if (auto value =
                        present(atspi_document_get_document_attribute_value(document.get(), key, nullptr)))
                    return value;
            }
        }
        if (roleOf(current.get()) == ATSPI_ROLE_APPLICATION)
            break;
        current.reset(atspi_accessible_get_parent(current.get(), nullptr));
    }
    return std::nullopt;
}

std::optional<std::string> readText(AtspiAccessible* object, AccessibleText which) {
    const bool password = roleOf(object) == ATSPI_ROLE_PASSWORD_TEXT;
    switch (which) {
    case AccessibleText::name:
        return present(atspi_accessible_get_name(object, nullptr));
    case AccessibleText::role:
        return neutralRole(object);
    case AccessibleText::subrole:
        if (password)
            return accessible_role::secureTextField;
        return std::nullopt;
    case AccessibleText::roleDescription:
        return present(atspi_accessible_get_localized_role_name(object, nullptr));
    case AccessibleText::description:
        return present(atspi_accessible_get_description(object, nullptr));
    case AccessibleText::identifier:
        return present(atspi_accessible_get_accessible_id(object, nullptr));
    case AccessibleText::placeholder:
        return attribute(object, "placeholder-text");
    case AccessibleText::value:
    case AccessibleText::selectedText: {
        if (password)
            return std::nullopt; // a password is never read
        Owned<AtspiText> text{atspi_accessible_get_text_iface(object)};
        if (!text)
            return std::nullopt;
        int from = 0;
        int to = 0;
        if (which == AccessibleText::value) {
            Failure failure;
            to = atspi_text_get_character_count(text.get(), &failure);
            if (failure.failed())
                return std::nullopt;
        } else {
            const auto offsets = selectionOffsets(text.get());
            if (!offsets)
                return std::nullopt;
            std::tie(from, to) = *offsets;
        }
        if (to <= from)
            return std::string();
        Failure failure;
        OwnedString content(atspi_text_get_text(text.get(), from, to, &failure));
        if (failure.failed() || !content)
            return std::nullopt;
        return std::string(content.get());
    }
    case AccessibleText::address:
        return documentAddress(object);
    }
    return std::nullopt;
}

std::optional<bool> readFlag(AtspiAccessible* object, AccessibleFlag which) {
    switch (which) {
    case AccessibleFlag::protectedContent:
        return std::nullopt; // AT-SPI has no such mark; password text is told by its role
    case AccessibleFlag::enabled:
        return hasState(object, ATSPI_STATE_ENABLED) || hasState(object, ATSPI_STATE_SENSITIVE);
    case AccessibleFlag::editable:
        return hasState(object, ATSPI_STATE_EDITABLE);
    case AccessibleFlag::terminal:
        return roleOf(object) == ATSPI_ROLE_TERMINAL;
    }
    return std::nullopt;
}

} // namespace

AtspiAccessibilityBridge::AtspiAccessibilityBridge() {
    // Connecting starts the focus tracker, so that focus changes from now on are known.
    Engine::instance().call<bool>([] { return true; }, false);
}

AtspiAccessibilityBridge::~AtspiAccessibilityBridge() = default;

bool AtspiAccessibilityBridge::isTrusted() {
    if (!hasDisplay())
        return false;
    const accessibility_bus_launcher::SessionBus bus = accessibility_bus_launcher::connectSessionBus();
    if (!bus || accessibility_bus_launcher::readEnabled(bus.get()) != true)
        return false;
    return Engine::instance().call<bool>([] { return true; }, false);
}

std::optional<AccessibleElement> AtspiAccessibilityBridge::focusedElement(pid_t pid) {
    Engine& engine = Engine::instance();
    // The tracker starts with the first call that finds the bus answering. A loaded bus may not have answered
    // the bridge's first call in time, and a question about the focus would not connect by itself: it tries.
    if (!engine.tracking())
        engine.call<bool>([] { return true; }, false);
    // The tracker tells what gained the focus last, not whether it has it now: the element is asked.
    const auto stillFocused = [&engine, pid]() -> std::optional<AccessibleElement> {
        const auto element = engine.focused(pid);
        if (!element)
            return std::nullopt;
        return engine.call<std::optional<AccessibleElement>>(
            [&engine, element]() -> std::optional<AccessibleElement> {
                AtspiAccessible* object = engine.object(*element);
                if (object == nullptr || !hasState(object, ATSPI_STATE_FOCUSED))
                    return std::nullopt;
                return element;
            },
            std::nullopt);
    };
    // GTK programs take the focus from their field while another program holds the keyboard, as a global
    // shortcut's key grab does, and give it back when the grab ends: a focus gain is awaited for a moment. A
    // program whose focus went to a control that tells nothing costs the wait.
    const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
    for (;;) {
        const std::uint64_t seen = engine.gains();
        if (auto element = stillFocused())
            return element;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!engine.focused(pid) || left.count() <= 0 || !engine.awaitGain(seen, left))
            return std::nullopt;
    }
}

std::optional<std::string> AtspiAccessibilityBridge::text(const AccessibleElement& element,
                                                          AccessibleText which) {
    Engine& engine = Engine::instance();
    return engine.call<std::optional<std::string>>(
        [&engine, element, which]() -> std::optional<std::string> {
            AtspiAccessible* object = engine.object(element);
            return object == nullptr ? std::nullopt : readText(object, which);
        },
        std::nullopt);
}

std::optional<bool> AtspiAccessibilityBridge::flag(const AccessibleElement& element, AccessibleFlag which) {
    Engine& engine = Engine::instance();
    return engine.call<std::optional<bool>>(
        [&engine, element, which]() -> std::optional<bool> {
            AtspiAccessible* object = engine.object(element);
            return object == nullptr ? std::nullopt : readFlag(object, which);
        },
        std::nullopt);
}

std::optional<AccessibleElement> AtspiAccessibilityBridge::related(const AccessibleElement& element,
                                                                   AccessibleRelation which) {
    Engine& engine = Engine::instance();
    return engine.call<std::optional<AccessibleElement>>(
        [&engine, element, which]() -> std::optional<AccessibleElement> {
            AtspiAccessible* object = engine.object(element);
            if (object == nullptr)
                return std::nullopt;
            Owned<AtspiAccessible> current(atspi_accessible_get_parent(object, nullptr));
            if (which == AccessibleRelation::parent)
                return current ? std::optional(engine.remember(current.get())) : std::nullopt;
            // The nearest ancestor with a window role; else the top-level object right under the application,
            // which is what some toolkits make of a plain top-level widget.
            Owned<AtspiAccessible> below(static_cast<AtspiAccessible*>(g_object_ref(object)));
            for (int level = 0; current && level < kMaximumAncestors; ++level) {
                const AtspiRole role = roleOf(current.get());
                if (isWindow(role))
                    return engine.remember(current.get());
                if (role == ATSPI_ROLE_APPLICATION)
                    return below.get() != object ? std::optional(engine.remember(below.get())) : std::nullopt;
                if (role == ATSPI_ROLE_INVALID)
                    break;
                below = std::move(current);
                current.reset(atspi_accessible_get_parent(below.get(), nullptr));
            }
            return std::nullopt;
        },
        std::nullopt);
}

std::optional<TextRange> AtspiAccessibilityBridge::selectedTextRange(const AccessibleElement& element) {
    Engine& engine = Engine::instance();
    return engine.call<std::optional<TextRange>>(
        [&engine, element]() -> std::optional<TextRange> {
            AtspiAccessible* object = engine.object(element);
            if (object == nullptr)
                return std::nullopt;
            Owned<AtspiText> text{atspi_accessible_get_text_iface(object)};
            if (!text)
                return std::nullopt;
            const auto offsets = selectionOffsets(text.get());
            if (!offsets)
                return std::nullopt;
            return TextRange{offsets->first, offsets->second - offsets->first};
        },
        std::nullopt);
}

std::optional<Rect> AtspiAccessibilityBridge::frame(const AccessibleElement& element) {
    Engine& engine = Engine::instance();
    return engine.call<std::optional<Rect>>(
        [&engine, element]() -> std::optional<Rect> {
            AtspiAccessible* object = engine.object(element);
            if (object == nullptr)
                return std::nullopt;
            Owned<AtspiComponent> component{atspi_accessible_get_component_iface(object)};
            if (!component)
                return std::nullopt;
            AtspiRect* extents =
                atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr);
            if (extents == nullptr)
                return std::nullopt;
            const Rect rect{extents->x, extents->y, extents->width, extents->height};
            g_boxed_free(ATSPI_TYPE_RECT, extents);
            if (rect.width <= 0 || rect.height <= 0)
                return std::nullopt;
            return rect;
        },
        std::nullopt);
}

bool AtspiAccessibilityBridge::isValueSettable(const AccessibleElement& element) {
    Engine& engine = Engine::instance();
    return engine.call<bool>(
        [&engine, element] {
            AtspiAccessible* object = engine.object(element);
            if (object == nullptr || roleOf(object) == ATSPI_ROLE_PASSWORD_TEXT)
                return false;
            Owned<AtspiEditableText> editable{atspi_accessible_get_editable_text_iface(object)};
            return editable && hasState(object, ATSPI_STATE_EDITABLE);
        },
        false);
}

} // namespace platform
