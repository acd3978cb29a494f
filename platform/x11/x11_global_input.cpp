#include "platform/x11/x11_global_input.h"

#include "platform/error.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Stored mouse button numbers and the X11 buttons they stand for (2 middle, 8 back, 9 forward).
std::optional<unsigned> x11Button(int stored) {
    switch (stored) {
    case 2:
        return 2;
    case 3:
        return 8;
    case 4:
        return 9;
    default:
        return std::nullopt;
    }
}

} // namespace

// Owns the connection and its thread. Everything that touches the connection runs on that thread: events as
// they arrive, and the callers' requests, which wait for their result.
class X11GlobalInput::Worker {
public:
    Worker(MainQueue& queue, std::weak_ptr<Shared> shared, const char* displayName)
        : queue_(queue), shared_(std::move(shared)), connection_(displayName) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0)
            throwErrno("eventfd");
        Display* display = connection_.display();
        Bool detectable = False;
        // A held key then repeats its press without the release in between, so a hold ends only once.
        XkbSetDetectableAutoRepeat(display, True, &detectable);
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        int event = 0, error = 0;
        XkbQueryExtension(display, nullptr, &xkbEvent_, &error, nullptr, nullptr);
        if (XQueryExtension(display, "XInputExtension", &xiOpcode_, &event, &error)) {
            int major = 2, minor = 2;
            rawInput_ = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 2);
        }
        readMapping();
        selectRawEvents();
        XFlush(display);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~Worker() {
        thread_.request_stop();
        wake();
        thread_.join();
        close(wakeFd_);
    }

    template <typename F> auto call(F work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                // The thread has ended (the server went away): nothing else uses the connection now.
                task();
                return result.get();
            }
            requests_.emplace_back([&task] { task(); });
        }
        wake();
        return result.get();
    }

    bool rawInput() const { return rawInput_; }

    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
        unregisterHotKey(id);
        Grab grab{keyCode, modifiers, 0, 0};
        if (!grabKey(grab))
            return false;
        grabs_[id] = grab;
        return true;
    }

    void unregisterHotKey(std::uint32_t id) {
        auto found = grabs_.find(id);
        if (found == grabs_.end())
            return;
        ungrabKey(found->second);
        for (auto held = held_.begin(); held != held_.end();) {
            held = held->second == id ? held_.erase(held) : std::next(held);
        }
        grabs_.erase(found);
    }

    void monitorEscape(bool on) {
        escape_ = on;
        selectRawEvents();
    }

    void monitorMouseButton(std::optional<int> button) {
        button_ = button && x11Button(*button) ? button : std::nullopt;
        selectRawEvents();
    }

private:
    struct Grab {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        KeyCode x11Key;
        unsigned mask;
    };

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    }

    std::vector<unsigned> lockVariants() const {
        std::vector<unsigned> variants{0, LockMask};
        if (masks_.numLock != 0) {
            variants.push_back(masks_.numLock);
            variants.push_back(LockMask | masks_.numLock);
        }
        return variants;
    }

    bool grabKey(Grab& grab) {
        const std::optional<KeySym> keysym = x11::keysymForKeyCode(grab.keyCode);
        if (!keysym)
            return false;
        grab.x11Key = XKeysymToKeycode(connection_.display(), *keysym);
        grab.mask = x11::x11Modifiers(grab.modifiers, masks_, x11::CommandKey::super);
        if (grab.x11Key == 0)
            return false;
        const int error = connection_.checked([&] {
            for (unsigned variant : lockVariants()) {
                XGrabKey(connection_.display(), grab.x11Key, grab.mask | variant, connection_.root(), False,
                         GrabModeAsync, GrabModeAsync);
            }
        });
        if (error != 0) {
            // Some lock variants may have been granted; none of them is of use without the others.
            ungrabKey(grab);
            return false;
        }
        return true;
    }

    void ungrabKey(const Grab& grab) {
        if (grab.x11Key == 0)
            return;
        connection_.checked([&] {
            for (unsigned variant : lockVariants())
                XUngrabKey(connection_.display(), grab.x11Key, grab.mask | variant, connection_.root());
        });
    }

    void readMapping() {
        masks_ = x11::readModifierMasks(connection_.display());
        escapeKey_ = XKeysymToKeycode(connection_.display(), XK_Escape);
    }

    // The layout or the modifier map changed: the same stored shortcuts may now sit on other key codes. A
    // switch between keyboards with the same layout announces itself the same way and changes nothing.
    void remap() {
        const x11::ModifierMasks masks = x11::readModifierMasks(connection_.display());
        bool changed = masks != masks_;
        for (const auto& [id, grab] : grabs_) {
            const KeyCode key = XKeysymToKeycode(connection_.display(), *x11::keysymForKeyCode(grab.keyCode));
            changed = changed || key != grab.x11Key;
        }
        escapeKey_ = XKeysymToKeycode(connection_.display(), XK_Escape);
        if (!changed)
            return;
        for (auto& [id, grab] : grabs_)
            ungrabKey(grab);
        masks_ = masks;
        for (auto entry = grabs_.begin(); entry != grabs_.end();) {
            entry = grabKey(entry->second) ? std::next(entry) : grabs_.erase(entry);
        }
    }

    void selectRawEvents() {
        if (!rawInput_)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease); // the end of a held shortcut, whose grab ended at its press
        if (escape_)
            XISetMask(bits, XI_RawKeyPress);
        if (button_) {
            XISetMask(bits, XI_RawButtonPress);
            XISetMask(bits, XI_RawButtonRelease);
        }
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        connection_.checked([&] { XISelectEvents(connection_.display(), connection_.root(), &mask, 1); });
    }

    void post(std::function<void(const Handlers&)> deliver) {
        queue_.post([shared = shared_, deliver = std::move(deliver)] {
            if (auto alive = shared.lock())
                deliver(alive->handlers);
        });
    }

    void handle(XEvent& event) {
        switch (event.type) {
        case KeyPress: {
            const KeyCode key = static_cast<KeyCode>(event.xkey.keycode);
            if (held_.contains(key)) {
                // An auto-repeat of a held shortcut: the repeated press took the key's grab again, which
                // would keep the keyboard from every other program (a panel the shortcut opened) until the
                // key is up.
                if (rawInput_) {
                    XUngrabKeyboard(connection_.display(), event.xkey.time);
                    XSync(connection_.display(), False);
                }
                return;
            }
            const unsigned state = x11::significantModifiers(event.xkey.state, masks_);
            for (const auto& [id, grab] : grabs_) {
                if (grab.x11Key == key && grab.mask == state) {
                    held_[key] = id;
                    // The key's passive grab holds the keyboard until the key comes up, and GTK programs take
                    // the focus from their field for as long as another program holds the keyboard: it goes
                    // at once, so that the field the shortcut was pressed in can be read as the target. The
                    // release is then seen as a raw event. The server has done so before the press is told.
                    if (rawInput_) {
                        XUngrabKeyboard(connection_.display(), event.xkey.time);
                        XSync(connection_.display(), False);
                    }
                    post([id](const Handlers& h) {
                        if (h.hotKey)
                            h.hotKey(id, true);
                    });
                    return;
                }
            }
            return;
        }
        case KeyRelease:
            release(static_cast<KeyCode>(event.xkey.keycode));
            return;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
                remap();
            return;
        case GenericEvent:
            if (event.xcookie.extension == xiOpcode_ &&
                XGetEventData(connection_.display(), &event.xcookie)) {
                handleRaw(event.xcookie.evtype, *static_cast<XIRawEvent*>(event.xcookie.data));
                XFreeEventData(connection_.display(), &event.xcookie);
            }
            return;
        default:
            if (event.type == xkbEvent_) {
                const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
                if (xkb.xkb_type == XkbNewKeyboardNotify || xkb.xkb_type == XkbMapNotify)
                    remap();
            }
            return;
        }
    }

    // A held shortcut's key came up; seen as a raw event, as a core event when the key's grab was still held
    // (a repeat of the key takes it again), or both.
    void release(KeyCode key) {
        auto found = held_.find(key);
        if (found == held_.end())
            return;
        const std::uint32_t id = found->second;
        held_.erase(found);
        post([id](const Handlers& h) {
            if (h.hotKey)
                h.hotKey(id, false);
        });
    }

    void handleRaw(int type, const XIRawEvent& raw) {
        if (type == XI_RawKeyRelease) {
            release(static_cast<KeyCode>(raw.detail));
            return;
        }
        if (type == XI_RawKeyPress) {
            if (escape_ && escapeKey_ != 0 && raw.detail == escapeKey_) {
                post([](const Handlers& h) {
                    if (h.escape)
                        h.escape();
                });
            }
            return;
        }
        if ((type == XI_RawButtonPress || type == XI_RawButtonRelease) && button_ &&
            x11Button(*button_) == static_cast<unsigned>(raw.detail)) {
            const int button = *button_;
            const bool down = type == XI_RawButtonPress;
            post([button, down](const Handlers& h) {
                if (h.mouseButton)
                    h.mouseButton(button, down);
            });
        }
    }

    void run(std::stop_token stop) {
        pollfd fds[2] = {{connection_.fileDescriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (!stop.stop_requested()) {
            drainEvents();
            std::deque<std::function<void()>> requests;
            {
                std::lock_guard lock(mutex_);
                requests.swap(requests_);
            }
            for (auto& request : requests)
                request();
            // The last look for events also sent what was written. Nothing may read from the connection
            // after it (XFlush does): an event read into the queue then would wait for the next one to wake
            // the poll, and a shortcut's press would be told only at its release.
            drainEvents();
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t got = read(wakeFd_, &count, sizeof count);
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
                break;
        }
        // Requests that arrive after the end still get their answer.
        std::lock_guard lock(mutex_);
        for (auto& request : requests_)
            request();
        requests_.clear();
        finished_ = true;
    }

    // Handles every event that has come, having sent what was written (XPending flushes).
    void drainEvents() {
        Display* display = connection_.display();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
    }

    MainQueue& queue_;
    std::weak_ptr<Shared> shared_;
    x11::Connection connection_;
    int wakeFd_ = -1;
    int xiOpcode_ = -1;
    int xkbEvent_ = -1;
    bool rawInput_ = false;
    std::mutex mutex_;
    std::deque<std::function<void()>> requests_;
    bool finished_ = false;

    // Owned by the connection's thread once it runs.
    x11::ModifierMasks masks_;
    KeyCode escapeKey_ = 0;
    std::map<std::uint32_t, Grab> grabs_;
    std::map<KeyCode, std::uint32_t> held_; // shortcuts whose key is down, by X key code
    bool escape_ = false;
    std::optional<int> button_;

    std::jthread thread_; // last: started when everything above is in place
};

X11GlobalInput::X11GlobalInput(MainQueue& queue, const char* displayName)
    : shared_(std::make_shared<Shared>()), worker_(std::make_unique<Worker>(queue, shared_, displayName)) {}

X11GlobalInput::~X11GlobalInput() {
    worker_.reset();
}

void X11GlobalInput::setHandlers(Handlers handlers) {
    shared_->handlers = std::move(handlers);
}

bool X11GlobalInput::registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
    return worker_->call([&] { return worker_->registerHotKey(id, keyCode, modifiers); });
}

void X11GlobalInput::unregisterHotKey(std::uint32_t id) {
    worker_->call([&] { worker_->unregisterHotKey(id); });
}

void X11GlobalInput::monitorEscape(bool on) {
    worker_->call([&] { worker_->monitorEscape(on); });
}

void X11GlobalInput::monitorMouseButton(std::optional<int> button) {
    worker_->call([&] { worker_->monitorMouseButton(button); });
}

bool X11GlobalInput::watchesRawInput() const {
    return worker_->rawInput();
}

} // namespace platform
