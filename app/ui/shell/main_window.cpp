#include "app/ui/shell/main_window.h"

#include "app/core/app_store.h"
#include "app/ui/shell/approval_dialogs.h"
#include "app/ui/shell/focus_ring.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/date.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window_requests.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <unistd.h>

namespace vellorquin::ui {
namespace {

// The dialog property that holds the window's show count when the dialog was last shown over it.
constexpr const char* kShownOver = "lumaretShownOver";
// The dialog property set on a presentation that opens without the user asking in Lumaret.
constexpr const char* kUnasked = "lumaretUnasked";

QPalette darkPalette() {
    QPalette p;
    const QColor window(30, 30, 32), base(22, 22, 24), text(235, 235, 240);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(48, 48, 52));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 168));
    p.setColor(QPalette::Highlight, mint());
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 118));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 118));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 118));
    return p;
}

QPalette lightPalette() {
    QPalette p = QApplication::style()->standardPalette();
    p.setColor(QPalette::Highlight, mint());
    return p;
}

// The Escape key of the menu's Cancel goes to the store's one rule for Escape, as the global Escape does: a
// key pressed to leave a field must not throw a meeting away. Chosen in the menu, Cancel cancels.
class EscapeShortcut final : public QObject {
public:
    EscapeShortcut(AppStore& store, QObject* parent) : QObject(parent), store_(store) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Shortcut || static_cast<QShortcutEvent*>(event)->isAmbiguous())
            return false;
        store_.cancelFromEscape();
        return true;
    }

private:
    AppStore& store_;
};

// The window's shortcuts do not reach over a dialog that holds it, and Quit is the one that must: every
// dialog shown over the window (a sheet of a page, a confirmation over that sheet, a presentation) takes the
// window's Quit as it is shown.
class QuitOverDialogs final : public QObject {
public:
    QuitOverDialogs(QWidget& window, QAction& quit) : QObject(&window), window_(window), quit_(quit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && standsOverWindow(*dialog))
                dialog->addAction(&quit_);
        return false;
    }

private:
    // Its parent is in the window, or in a dialog that stands over the window.
    bool standsOverWindow(const QWidget& dialog) const {
        for (const QWidget* below = dialog.parentWidget(); below; below = below->window()->parentWidget())
            if (below->window() == &window_)
                return true;
        return false;
    }

    QWidget& window_;
    QAction& quit_;
};

// The page column's background, the platform's under-page colour.
class PageColumn final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
    }
};

// The store's status beside the page title: one line while the header has room for it, and wrapped onto more
// lines, never cut, where the window is too narrow. A wrapping label would ask for a narrow block of several
// lines even where one line fits.
class StatusLine final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int textWidth =
            fontMetrics()
                .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextWordWrap, text())
                .width();
        const int width = textWidth + margins.left() + margins.right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
};

// The page column's scroll area. It scrolls to show the control that Tab moves the focus to, but not the one
// the focus is handed to when the control that had it is disabled or hidden, as a button that waits after its
// click is: the page would move under the pointer, and a second click land on another control.
class PageScrollArea final : public QScrollArea {
public:
    // Tab stops at the area too, where its keys scroll the page; it has no frame of its own to show that.
    explicit PageScrollArea(QWidget* parent)
        : QScrollArea(parent), ring_(new FocusRing(*this, [this] {
              return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
          })) {}

protected:
    void focusInEvent(QFocusEvent* event) override {
        QScrollArea::focusInEvent(event);
        ring_->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScrollArea::focusOutEvent(event);
        ring_->update();
    }
    bool focusNextPrevChild(bool next) override {
        const QWidget* leaving = focusWidget();
        if (leaving && (!leaving->isEnabled() || !leaving->isVisible()))
            return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
    // With the focus on the area itself (a click beside the page's controls), the keys that would scroll it
    // go to the control its page names by its focus proxy, where the page has nothing for the area to scroll:
    // the list that such a page scrolls itself.
    void keyPressEvent(QKeyEvent* event) override {
        QWidget* target = widget() ? widget()->focusProxy() : nullptr;
        // A key the target leaves comes back up here: it goes on as the area's own.
        if (target && hasFocus() && !forwarding_ && verticalScrollBar()->maximum() == 0) {
            forwarding_ = true;
            QCoreApplication::sendEvent(target, event);
            forwarding_ = false;
            return;
        }
        QScrollArea::keyPressEvent(event);
    }

private:
    FocusRing* ring_;
    bool forwarding_ = false;
};

} // namespace

MainWindow::MainWindow(PageContext context, const PageRegistry& pages, std::function<void()> requestQuit,
                       QWidget* parent)
    : QMainWindow(parent), context_(context), store_(context.store), pages_(pages),
      requestQuit_(std::move(requestQuit)), steadyFocus_(new SteadyFocus(*this)),
      focusReturn_(context.windows, ::getpid()), activation_(context.windows, ::getpid()) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Lumaret"));
    setWindowIcon(symbolIcon(QStringLiteral("waveform"), mint()));
    setMinimumSize(920, 650);
    resize(1120, 760);

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    sidebar_ = new Sidebar(store_, pages_.pages(), central);
    columns->addWidget(sidebar_);
    auto* divider = new QFrame(central);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    columns->addWidget(divider);

    auto* column = new PageColumn(central);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(28, 28, 28, 16);
    header->setSpacing(6);
    title_ = new QLabel(column);
    title_->setFont(ui::font(TextStyle::largeTitle, true));
    header->addWidget(title_);
    header->addStretch();
    dot_ = new QLabel(column);
    header->addWidget(dot_);
    status_ = new StatusLine(column);
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(ui::font(TextStyle::caption));
    status_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(status_);
    rows->addLayout(header);
    scroll_ = new PageScrollArea(column);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rows->addWidget(scroll_, 1);
    columns->addWidget(column, 1);
    setCentralWidget(central);

    buildMenus();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { followActivation(); });
    observer_ = new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
    constructed_ = true;
}

MainWindow::~MainWindow() = default;

bool MainWindow::focusNextPrevChild(bool next) {
    return steadyFocus_->keepsFocus() || QMainWindow::focusNextPrevChild(next);
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    import_ = file->addAction(QStringLiteral("Import audio or video…"));
    import_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(import_, &QAction::triggered, this, [this] { store_.importAudio(false); });
    file->addSeparator();
    quit_ = file->addAction(QStringLiteral("Quit"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] {
        if (requestQuit_)
            requestQuit_();
    });
    QCoreApplication::instance()->installEventFilter(new QuitOverDialogs(*this, *quit_));

    QMenu* dictation = menuBar()->addMenu(QStringLiteral("&Dictation"));
    record_ = dictation->addAction(QStringLiteral("Start recording"));
    record_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(record_, &QAction::triggered, this,
            [this] { store_.toggleRecording(false, std::nullopt, std::nullopt, false); });
    cancel_ = dictation->addAction(QStringLiteral("Cancel"));
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel_->installEventFilter(new EscapeShortcut(store_, cancel_));
    connect(cancel_, &QAction::triggered, this, [this] { store_.cancel(); });

    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    help_ =
        helpMenu->addAction(QStringLiteral("Lumaret Help && Tutorial")); // "&&": an ampersand, not a mnemonic
    connect(help_, &QAction::triggered, this, [this] { store_.setPage(SidebarPage::help); });
}

void MainWindow::refresh() {
    applyAppearance();
    const SidebarPage wanted = store_.page();
    SidebarPage shown = wanted;
    if (!pages_.contains(wanted)) {
        // A page without a view yet shows Home, whichever row comes first in the sidebar.
        const std::vector<SidebarPage> available = pages_.pages();
        shown = pages_.contains(SidebarPage::home) ? SidebarPage::home
                : available.empty()                ? wanted
                                                   : available.front();
    }
    if (!hasShown_ || shown != shown_)
        showPage(shown);
    sidebar_->refresh(shown_);

    title_->setText(platform::qtText(platform::toString(shown_)));
    // Drawn again only when its colour or the screen's scale changes, not at every change of the store.
    const QColor dotColor = store_.isRecording() ? recordingRed() : mint();
    if (dotColor != dotColor_ || devicePixelRatioF() != dotRatio_) {
        dotColor_ = dotColor;
        dotRatio_ = devicePixelRatioF();
        QPixmap dot(QSize(6, 6) * dotRatio_);
        dot.setDevicePixelRatio(dotRatio_);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColor_);
        painter.drawEllipse(QRectF(0, 0, 6, 6));
        painter.end();
        dot_->setPixmap(dot);
    }
    status_->setText(platform::qtText(store_.statusLine()));

    import_->setEnabled(!store_.busy());
    record_->setText(store_.isRecording() ? QStringLiteral("Stop recording")
                                          : QStringLiteral("Start recording"));
    record_->setEnabled(store_.canToggleRecording());
    syncPresentations();
}

void MainWindow::showPage(SidebarPage page) {
    shown_ = page;
    hasShown_ = true;
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    page_ = nullptr;
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // The page starts a little inside the scroll area, so that its top edge is not cut where the area
    // clips; with the header's bottom margin the gap under the title stays as wide as the sides.
    layout->setContentsMargins(28, 12, 28, 28);
    layout->setSpacing(0);
    page_ = pages_.make(page, context_);
    // A page that grows downwards (one that scrolls a list of its own) fills the area, which then has nothing
    // to scroll at the window's smallest size; the others keep their height and scroll in it. The keys the
    // area gets to scroll go where such a page says (see PageScrollArea).
    const bool fills = page_ && (page_->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag);
    if (page_)
        layout->addWidget(page_, fills ? 1 : 0);
    if (!fills)
        layout->addStretch();
    holder->setFocusProxy(page_ ? page_->focusProxy() : nullptr);
    // Tab stops at the area: it is named after the page it scrolls.
    scroll_->setAccessibleName(platform::qtText(platform::toString(page)));
    scroll_->setWidget(holder);
    // Setting the widget turns on its own background: the page column's shows through, as under the header.
    holder->setAutoFillBackground(false);
}

void MainWindow::applyAppearance() {
    const QString appearance = platform::qtText(store_.library().settings.appearance);
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    if (appearance == QLatin1String("dark"))
        setPalette(darkPalette());
    else if (appearance == QLatin1String("light"))
        setPalette(lightPalette());
    else
        setPalette(QApplication::palette());
    sidebar_->update();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    ++shows_;
    // After the window has reached the screen: the event comes before the platform maps it.
    QMetaObject::invokeMethod(
        this, [this] { presentAboveWindow(); }, Qt::QueuedConnection);
}

// A presentation opened before the window was shown or while it was hidden has no parent on the screen: on
// Wayland a window takes its parent only when it is mapped, and an unmapped parent counts as none, so the
// compositor puts the window shown later on top of its own modal dialog, which then blocks it unseen. Such a
// dialog is shown again as a child of the window that is now there. One made with the window (the first-run
// guide at start-up) is shown here for the first time instead: shown before the window and again after it,
// it had the keyboard and lost it to the window while it was gone, for good when the window's own activation
// came last.
void MainWindow::presentAboveWindow() {
    if (!isVisible())
        return;
    for (QDialog* dialog : presentations()) {
        if (!dialog || dialog->property(kShownOver).toInt() == shows_)
            continue;
        const bool opened = dialog->property(kShownOver).isValid();
        dialog->setProperty(kShownOver, shows_);
        if (!opened) {
            dialog->open();
        } else {
            if (QWindow* own = dialog->windowHandle())
                own->setTransientParent(windowHandle());
            if (dialog->isVisible()) {
                dialog->hide();
                dialog->show();
            }
        }
        dialog->raise();
        dialog->activateWindow();
    }
}

// While a presentation is open the window takes no keys: they go to the presentation. The window manager may
// still make the window the active one after the presentation (the window's own activation when it is shown
// and mapped can come after the presentation's, as at start-up with the first-run guide): the keyboard would
// then reach nothing until the user switched windows. The presentation takes it over.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QMetaObject::invokeMethod(
            this, [this] { activatePresentation(); }, Qt::QueuedConnection);
}

// Qt's widgets ignore the window system's activation of a window while a popup is open, as a file dialog's
// completion list can be while the dialog closes and the keyboard comes back here: the keys then reach the
// control with the focus, but it shows no focus and assistive technologies are told of none. Once the popup
// has gone the widgets take up the activation they missed.
void MainWindow::followActivation() {
    if (!windowHandle() || QGuiApplication::focusWindow() != windowHandle() ||
        QApplication::activeWindow() == this)
        return;
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->installEventFilter(this);
        return;
    }
    QApplication::setActiveWindow(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window is on the screen: Qt has seen it mapped.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        if (activation_.due(winId())) {
            raise();
            activateWindow();
            // Sent now rather than after the first painting of the window, which can be long.
            platform::settleQtWindowRequests();
        }
    }
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        watched->removeEventFilter(this);
        // Once Qt has taken the popup off its list.
        QMetaObject::invokeMethod(
            this, [this] { followActivation(); }, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

QWidget* MainWindow::blockingPresentation() const {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == this || !modal->isVisible())
        return nullptr;
    if (modal->windowModality() == Qt::WindowModal &&
        !(modal->parentWidget() && modal->parentWidget()->window() == this))
        return nullptr;
    return modal;
}

void MainWindow::activatePresentation() {
    QWidget* modal = isActiveWindow() ? blockingPresentation() : nullptr;
    if (!modal)
        return;
    modal->raise();
    modal->activateWindow();
}

// The keyboard goes to what stands in front: a presentation over the window, shown or about to be shown over
// it, takes it itself. Asked of a window that is not mapped yet (at start-up), the window's activation comes
// only once it is mapped, which on a loaded machine is after the presentation (the first-run guide) has the
// keyboard: the window took it from the presentation that blocks its keys.
//
// A window that is not on the screen (hidden, or an icon) is mapped anew, which the window manager answers by
// its own rules, most often putting it in front with the keyboard. Raised and activated only when this
// program sees it mapped, which on a loaded machine is after the user has gone on to another program, it
// would take the keyboard from there: that waits for the window to be on the screen and is then made only
// where the window manager gave the window nothing (PendingActivation).
void MainWindow::bringForward() {
    const bool onScreen = windowHandle() && windowHandle()->isExposed();
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    if (onScreen)
        raise();
    if (QWidget* presentation = blockingPresentation()) {
        presentation->raise();
        presentation->activateWindow();
        return;
    }
    const std::array<QDialog*, 6> open = presentations();
    const bool opening = std::any_of(open.begin(), open.end(), [](const QDialog* dialog) {
        return dialog && !dialog->property(kShownOver).isValid();
    });
    if (opening)
        return;
    if (onScreen) {
        activateWindow();
        return;
    }
    activation_.ask();
    windowHandle()->installEventFilter(this);
}

void MainWindow::noteFocusBeforeRequest() {
    focusReturn_.note();
}

void MainWindow::keepFocusAfterPresentations() {
    focusReturn_.forget();
}

std::array<QDialog*, 6> MainWindow::presentations() const {
    return {workflowSheet_.data(),     welcomeSheet_.data(),  libraryProblemDialog_.data(),
            saveProblemDialog_.data(), commandDialog_.data(), importDialog_.data()};
}

bool MainWindow::presentingUnasked() const {
    const std::array<QDialog*, 6> open = presentations();
    return std::any_of(open.begin(), open.end(), [](const QDialog* dialog) {
        return dialog && dialog->isVisible() && dialog->property(kUnasked).toBool();
    });
}

void MainWindow::syncPresentations() {
    // Opens a dialog while its property holds a value and closes it when the value is gone. `onFinished` runs
    // for every way the dialog ends: its buttons, the window's close button, or being closed from here. A
    // dialog that opens without the user asking in Lumaret takes the keyboard from whichever program the user
    // is typing in; when the last such dialog has closed, the keyboard goes back there (see FocusReturn).
    enum class Opens { unasked, asked };
    const auto sync = [this](QPointer<QDialog>& slot, bool wanted, Opens opens,
                             const std::function<QDialog*()>& make, std::function<void(int)> onFinished) {
        const bool unasked = opens == Opens::unasked;
        if (wanted && !slot) {
            if (unasked)
                focusReturn_.note();
            QDialog* dialog = make();
            dialog->setProperty(kUnasked, unasked);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setAttribute(Qt::WA_WindowPropagation);
            connect(dialog, &QDialog::finished, this,
                    [this, unasked, onFinished = std::move(onFinished)](int result) {
                        onFinished(result);
                        // The dialog is hidden by now, but its going may still wait at the X server behind
                        // the request to the window manager, which would then give the keyboard to the
                        // dialog's parent, this window.
                        if (unasked && !presentingUnasked()) {
                            platform::settleQtWindowRequests();
                            focusReturn_.giveBack();
                        }
                    });
            slot = dialog;
            if (constructed_) {
                dialog->setProperty(kShownOver, shows_);
                dialog->open();
            } else {
                // Made with the window, which the program shows before it handles any event: it opens over
                // the window then (presentAboveWindow), or on the next turn if the window is not shown.
                QMetaObject::invokeMethod(
                    this,
                    [this, dialog = QPointer<QDialog>(dialog)] {
                        if (dialog && !isVisible() && !dialog->property(kShownOver).isValid()) {
                            dialog->setProperty(kShownOver, shows_);
                            dialog->open();
                        }
                    },
                    Qt::QueuedConnection);
            }
        } else if (!wanted && slot) {
            QDialog* dialog = slot;
            slot = nullptr;
            dialog->reject();
        }
    };

    sync(
        workflowSheet_, store_.pendingWorkflow().has_value(), Opens::unasked,
        [this] {
            return new WorkflowApprovalSheet(
                *store_.pendingWorkflow(), [this] { store_.approveWorkflow(); }, this);
        },
        [this](int) {
            // Closed by the user: nothing runs. Closed because the store cleared it: already none.
            store_.setPendingWorkflow(std::nullopt);
        });
    sync(
        welcomeSheet_, store_.showingWelcome(), Opens::asked,
        [this] {
            auto* sheet = new QDialog(this);
            sheet->setWindowTitle(QStringLiteral("Welcome to Lumaret"));
            sheet->setWindowModality(Qt::WindowModal);
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(makeWelcomeGuide(context_, sheet));
            return sheet;
        },
        [this](int) { store_.completeWelcomeGuide(); });
    sync(
        libraryProblemDialog_, store_.libraryProblem().has_value(), Opens::unasked,
        [this]() -> QDialog* {
            auto* dialog =
                new QMessageBox(QMessageBox::Warning, QStringLiteral("Library"),
                                QStringLiteral("Your library could not be opened."), QMessageBox::Ok, this);
            dialog->setInformativeText(platform::qtText(*store_.libraryProblem()));
            return dialog;
        },
        [this](int) { store_.setLibraryProblem(std::nullopt); });
    sync(
        saveProblemDialog_, store_.saveProblem().has_value(), Opens::unasked,
        [this]() -> QDialog* {
            auto* dialog =
                new QMessageBox(QMessageBox::Warning, QStringLiteral("Library"),
                                QStringLiteral("Your changes could not be saved."), QMessageBox::Ok, this);
            dialog->setInformativeText(platform::qtText(*store_.saveProblem()));
            return dialog;
        },
        [this](int) { store_.setSaveProblem(std::nullopt); });
    sync(
        commandDialog_, store_.pendingExternalCommand().has_value(), Opens::unasked,
        [this] { return new ExternalCommandDialog(store_.pendingExternalCommand(), this); },
        [this](int result) {
            if (result == QDialog::Accepted)
                store_.approveExternalCommand(platform::Date::now());
            else
                store_.setPendingExternalCommand(std::nullopt);
        });
    sync(
        importDialog_, store_.pendingImportPath().has_value(), Opens::unasked,
        [this] { return new IncomingFileDialog(store_.pendingImportPath(), this); },
        [this](int result) {
            if (result == QDialog::Accepted)
                store_.approveIncomingImport();
            else
                store_.setPendingImportPath(std::nullopt);
        });
    // A request that opened nothing (a link that shows the settings) leaves the keyboard where it is now.
    if (!presentingUnasked())
        focusReturn_.forget();
}

} // namespace vellorquin::ui
