#include "platform/qt/qt_pasteboard.h"

#include "platform/error.h"
#include "platform/qt/qt_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform {
namespace {

// Qt offers it for any clipboard with an image it can decode; the owner never did.
const QString kSynthesizedImage = QStringLiteral("application/x-qt-image");

QStringList ownerFormats(const QMimeData* data) {
    QStringList formats;
    if (data == nullptr)
        return formats;
    for (const QString& format : data->formats()) {
        if (format != kSynthesizedImage)
            formats.push_back(format);
    }
    return formats;
}

} // namespace

// Counts changes of the CLIPBOARD selection's owner.
class QtPasteboard::OwnerWatch {
public:
    OwnerWatch() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            throw Error("The clipboard cannot be watched without an X display.");
        int error = 0;
        if (!XFixesQueryExtension(display_, &eventBase_, &error)) {
            XCloseDisplay(display_);
            throw Error("The X server cannot report clipboard changes (XFixes).");
        }
        XFixesSelectSelectionInput(
            display_, DefaultRootWindow(display_), XInternAtom(display_, "CLIPBOARD", False),
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                XFixesSelectionClientCloseNotifyMask);
        XSync(display_, False);
    }
    ~OwnerWatch() { XCloseDisplay(display_); }
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    std::int64_t count() {
        // The round trip makes sure that every change the server made before now has been reported.
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == eventBase_ + XFixesSelectionNotify)
                ++count_;
        }
        return count_;
    }

private:
    Display* display_;
    int eventBase_ = 0;
    std::int64_t count_ = 0;
};

// Counts Qt's notices of changes to the clipboard, this program's writes included.
class QtPasteboard::NoticeCounter {
public:
    NoticeCounter() {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &receiver_,
                         [this](QClipboard::Mode mode) {
                             if (mode == QClipboard::Clipboard)
                                 ++count_;
                         });
    }

    std::int64_t count() const { return count_; }

private:
    QObject receiver_; // the connection ends with it
    std::int64_t count_ = 0;
};

QtPasteboard::QtPasteboard() {
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        watch_ = std::make_unique<OwnerWatch>();
    else
        notices_ = std::make_unique<NoticeCounter>();
}

QtPasteboard::~QtPasteboard() = default;

std::int64_t QtPasteboard::changeCount() {
    return watch_ ? watch_->count() : notices_->count();
}

std::vector<std::string> QtPasteboard::types() {
    std::vector<std::string> names;
    for (const QString& format : ownerFormats(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)))
        names.push_back(format.toStdString());
    return names;
}

std::optional<std::string> QtPasteboard::string() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    return data->text().toStdString();
}

PasteboardContents QtPasteboard::snapshot() {
    PasteboardContents contents;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    for (const QString& format : ownerFormats(data)) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            contents.formats.emplace_back(format.toStdString(), bytes.toStdString());
    }
    return contents;
}

bool QtPasteboard::setString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new QMimeData();
    data->setText(qtText(text));
    if (!watch_) {
        clipboard->setMimeData(data, QClipboard::Clipboard);
        return string() == text;
    }
    const std::int64_t before = watch_->count();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // The server ignores a claim older than the current owner's: only a change of owner shows it was taken.
    return watch_->count() != before && clipboard->ownsClipboard();
}

void QtPasteboard::restore(const PasteboardContents& contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (contents.empty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    auto* data = new QMimeData();
    for (const auto& [format, bytes] : contents.formats)
        data->setData(qtText(format), QByteArray::fromStdString(bytes));
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace platform
