#include "app/ui/panels/qt_mode_switcher_panel.h"

#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/panel_glyphs.h"
#include "platform/qt/qt_text.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace vellorquin::ui {
namespace {

constexpr int kRowHeight = 40;
// How long the grab is retried while the shortcut's keys are still down.
constexpr int kGrabRetryMilliseconds = 50;

class ModeRow final : public QAbstractButton {
public:
    ModeRow(QWidget* parent, const DictationMode& mode) : QAbstractButton(parent), mode_(mode) {
        setFixedHeight(kRowHeight);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(platform::qtText(mode.name));
    }
    void setHighlighted(bool highlighted) {
        highlighted_ = highlighted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (highlighted_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(10, 132, 255, 51));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QRectF icon(12, (height() - 22) / 2.0, 22, 22);
        drawGlyph(painter, mode_.icon, icon.adjusted(2, 2, -2, -2), panel_colors::kText);
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(panel_colors::kText);
        const double right = width() - 12 - (highlighted_ ? 22 : 0);
        const QRectF name(icon.right() + 8, 0, right - icon.right() - 12, height());
        painter.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(platform::qtText(mode_.name), Qt::ElideRight,
                                                       static_cast<int>(name.width())));
        if (highlighted_)
            drawGlyph(painter, "checkmark", QRectF(width() - 12 - 16, (height() - 16) / 2.0, 16, 16),
                      panel_colors::kText);
    }

private:
    DictationMode mode_;
    bool highlighted_ = false;
};

floating_panels::SwitcherKey switcherKey(const QKeyEvent& event) {
    using floating_panels::SwitcherKey;
    switch (event.key()) {
    case Qt::Key_Return:
        return SwitcherKey::returnKey;
    case Qt::Key_Enter:
        return SwitcherKey::keypadEnter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return SwitcherKey::tab;
    case Qt::Key_Down:
        return SwitcherKey::down;
    case Qt::Key_Up:
        return SwitcherKey::up;
    case Qt::Key_Escape:
        return SwitcherKey::escape;
    default:
        return SwitcherKey::other;
    }
}

} // namespace

class ModeSwitcherWindow final : public FloatingPanel {
public:
    ModeSwitcherWindow(QtModeSwitcherPanel& owner, std::weak_ptr<int> alive)
        : FloatingPanel(Input::accepted, 18), owner_(owner), alive_(std::move(alive)) {
        setAccessibleName("Mode switcher");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 18, 18, 18);
        layout->setSpacing(12);

        auto* header = new QHBoxLayout();
        auto* title = new QLabel("Choose a mode", this);
        QFont headline = title->font();
        headline.setPixelSize(14);
        headline.setBold(true);
        title->setFont(headline);
        auto* close = new QToolButton(this);
        close->setText("✕");
        close->setAutoRaise(true);
        close->setAccessibleName("Close mode switcher");
        close->setFocusPolicy(Qt::NoFocus);
        connect(close, &QToolButton::clicked, this, [this] { act([](auto& panel) { panel.hide(); }); });
        header->addWidget(title);
        header->addStretch();
        header->addWidget(close);
        layout->addLayout(header);

        list_ = new QScrollArea(this);
        list_->setFrameShape(QFrame::NoFrame);
        list_->setWidgetResizable(true);
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
        layout->addWidget(list_, 1);

        auto* footer = new QHBoxLayout();
        auto* hint = new QLabel("↑↓ navigate · Esc close", this);
        QFont caption = hint->font();
        caption.setPixelSize(11);
        hint->setFont(caption);
        hint->setStyleSheet("color: rgb(110, 110, 115);");
        auto* use = new QPushButton("Use mode ↩", this);
        auto* record = new QPushButton("Record Ctrl+↩", this);
        record->setDefault(true);
        for (QPushButton* button : {use, record})
            button->setFocusPolicy(Qt::NoFocus);
        connect(use, &QPushButton::clicked, this, [this] { act([](auto& panel) { panel.finish(false); }); });
        connect(record, &QPushButton::clicked, this,
                [this] { act([](auto& panel) { panel.finish(true); }); });
        footer->addWidget(hint);
        footer->addStretch();
        footer->addWidget(use);
        footer->addWidget(record);
        layout->addLayout(footer);

        grabRetry_.setInterval(kGrabRetryMilliseconds);
        connect(&grabRetry_, &QTimer::timeout, this, [this] { tryGrab(); });
    }

    void setModes(const std::vector<DictationMode>& modes) {
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        rows_.clear();
        for (std::size_t i = 0; i < modes.size(); ++i) {
            auto* row = new ModeRow(content, modes[i]);
            const auto position = static_cast<std::int64_t>(i);
            connect(row, &QAbstractButton::clicked, this,
                    [this, position] { act([position](auto& panel) { panel.highlight(position); }); });
            rows->addWidget(row);
            rows_.push_back(row);
        }
        rows->addStretch();
        list_->setWidget(content);
    }

    void setHighlight(std::int64_t index) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            rows_[i]->setHighlighted(static_cast<std::int64_t>(i) == index);
        if (index >= 0 && index < static_cast<std::int64_t>(rows_.size()))
            list_->ensureWidgetVisible(rows_[static_cast<std::size_t>(index)], 0,
                                       std::max(0, (list_->viewport()->height() - kRowHeight) / 2));
    }

    // Takes the keyboard; while the keys of the shortcut that opened the panel are still down the grab is
    // refused, so it is tried again until they come up.
    void grabKeys() {
        grabKeyboard();
        tryGrab();
    }
    void releaseKeys() {
        grabRetry_.stop();
        releaseKeyboard();
        if (windowHandle() != nullptr)
            windowHandle()->setKeyboardGrabEnabled(false);
        grabbed_ = false;
    }
    bool grabbed() const { return grabbed_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        const bool shift = event->modifiers() & Qt::ShiftModifier || event->key() == Qt::Key_Backtab;
        bool handled = false;
        if (alive_.lock())
            handled = owner_.handleKey(switcherKey(*event), shift, command);
        if (!handled)
            FloatingPanel::keyPressEvent(event);
    }

private:
    template <class F> void act(F action) {
        if (alive_.lock())
            action(owner_);
    }

    void tryGrab() {
        grabbed_ = windowHandle() != nullptr && windowHandle()->setKeyboardGrabEnabled(true);
        // However long the shortcut is held (or a loaded desktop takes to map the panel), the panel gets the
        // keyboard once it is free, for as long as it is shown.
        if (grabbed_ || !isVisible())
            grabRetry_.stop();
        else if (!grabRetry_.isActive())
            grabRetry_.start();
    }

    QtModeSwitcherPanel& owner_;
    std::weak_ptr<int> alive_;
    QScrollArea* list_ = nullptr;
    std::vector<ModeRow*> rows_;
    QTimer grabRetry_;
    bool grabbed_ = false;
};

QtModeSwitcherPanel::QtModeSwitcherPanel(platform::MainQueue& queue) : queue_(queue) {}

QtModeSwitcherPanel::~QtModeSwitcherPanel() {
    if (window_)
        window_->releaseKeys();
}

bool QtModeSwitcherPanel::isShown() const {
    return window_ && window_->isVisible();
}

bool QtModeSwitcherPanel::holdsKeyboard() const {
    return window_ && window_->grabbed();
}

QWidget* QtModeSwitcherPanel::window() const {
    return window_.get();
}

void QtModeSwitcherPanel::show(const std::vector<DictationMode>& modes,
                               std::optional<platform::Uuid> selectedID, ModeCallback onChoose,
                               ModeCallback onRecord) {
    if (modes.empty())
        return;
    onChoose_ = std::move(onChoose);
    onRecord_ = std::move(onRecord);
    modes_ = modes;
    const auto count = static_cast<std::int64_t>(modes.size());
    const auto found =
        std::ranges::find_if(modes, [&](const DictationMode& mode) { return mode.id == selectedID; });
    const std::int64_t index =
        found == modes.end() ? 0 : std::min<std::int64_t>(found - modes.begin(), count - 1);
    selection_ = {index, count};
    if (!window_) {
        window_ = std::make_unique<ModeSwitcherWindow>(*this, lifetime_);
        window_->resize(380, 380);
    }
    window_->setModes(modes_);
    if (const auto monitor = floating_panels::monitorUnderPointer(currentMonitors(), pointerPosition()))
        window_->placeAt(floating_panels::modeSwitcherFrame(modes_.size(), *monitor));
    window_->present();
    window_->setHighlight(selection_.index);
    window_->grabKeys();
}

void QtModeSwitcherPanel::hide() {
    if (window_) {
        window_->releaseKeys();
        window_->hide();
    }
    onChoose_ = nullptr;
    onRecord_ = nullptr;
}

bool QtModeSwitcherPanel::handleKey(floating_panels::SwitcherKey key, bool shift, bool command) {
    using Kind = floating_panels::SwitcherAction::Kind;
    const floating_panels::SwitcherAction action = floating_panels::switcherAction(key, shift, command);
    switch (action.kind) {
    case Kind::none:
        return false;
    case Kind::choose:
    case Kind::record:
        finish(action.kind == Kind::record);
        return true;
    case Kind::move:
        selection_.move(action.step);
        if (window_)
            window_->setHighlight(selection_.index);
        return true;
    case Kind::close:
        hide();
        return true;
    }
    return false;
}

void QtModeSwitcherPanel::highlight(std::int64_t row) {
    const auto count = static_cast<std::int64_t>(modes_.size());
    if (count == 0)
        return;
    selection_ = {std::clamp<std::int64_t>(row, 0, count - 1), count};
    if (window_)
        window_->setHighlight(selection_.index);
}

void QtModeSwitcherPanel::finish(bool record) {
    if (selection_.count < 1 || selection_.index < 0 ||
        selection_.index >= static_cast<std::int64_t>(modes_.size()))
        return;
    const platform::Uuid id = modes_[static_cast<std::size_t>(selection_.index)].id;
    ModeCallback callback = record ? onRecord_ : onChoose_;
    hide();
    // After the key or click that chose has been handled and the panel has closed.
    if (callback)
        queue_.post([callback = std::move(callback), id] { callback(id); });
}

} // namespace vellorquin::ui
