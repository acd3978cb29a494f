#include "app/ui/panels/qt_transcript_copy_overlay.h"

#include "app/desktop/floating_panel_layout.h"
#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/panel_glyphs.h"
#include "platform/qt/qt_text.h"

#include <QEnterEvent>
#include <QPainter>
#include <QToolButton>

namespace vellorquin::ui {
namespace {

class CopyButton final : public QToolButton {
public:
    CopyButton(QWidget* parent, const QtTranscriptCopyOverlay::State& state)
        : QToolButton(parent), state_(state) {
        setToolTip("Copy transcript");
        setAccessibleName("Copy transcript");
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (underMouse()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 20));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        drawGlyph(painter, state_.copied ? "checkmark" : "doc.on.doc", QRectF(rect()).adjusted(6, 6, -6, -6),
                  panel_colors::kText);
    }

private:
    const QtTranscriptCopyOverlay::State& state_;
};

class CopyPanel final : public FloatingPanel {
public:
    CopyPanel(QtTranscriptCopyOverlay& overlay, std::weak_ptr<std::uint64_t> alive)
        : FloatingPanel(Input::accepted, 16), overlay_(overlay), alive_(std::move(alive)),
          button_(new CopyButton(this, overlay.state())) {
        button_->resize(32, 32);
        QObject::connect(button_, &QToolButton::clicked, this, [this] {
            if (alive_.lock())
                overlay_.copy();
            button_->update();
            QWidget::update();
        });
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        button_->move(width() - 16 - button_->width(), (height() - 32) / 2);
    }
    void enterEvent(QEnterEvent*) override {
        if (alive_.lock())
            overlay_.hover(true);
    }
    void leaveEvent(QEvent*) override {
        if (alive_.lock())
            overlay_.hover(false);
    }
    void paintEvent(QPaintEvent* event) override {
        FloatingPanel::paintEvent(event);
        QPainter painter(this);
        const QtTranscriptCopyOverlay::State& state = overlay_.state();
        const QRectF content = QRectF(rect()).adjusted(16, 16, -16 - button_->width() - 12, -16);
        QFont headline = painter.font();
        headline.setPixelSize(14);
        headline.setBold(true);
        QFont caption = painter.font();
        caption.setPixelSize(11);
        const QFontMetrics headlineMetrics(headline);
        const QFontMetrics captionMetrics(caption);
        const QString preview = platform::qtText(floating_panels::transcriptPreview(state.text));
        const QRect previewUsed = captionMetrics.boundingRect(
            QRect(0, 0, static_cast<int>(content.width()), 2 * captionMetrics.lineSpacing()),
            Qt::TextWordWrap, preview);
        const double previewHeight = std::min<double>(previewUsed.height(), 2 * captionMetrics.lineSpacing());
        double y = content.center().y() - (headlineMetrics.height() + 4 + previewHeight) / 2;
        painter.setFont(headline);
        painter.setPen(panel_colors::kText);
        painter.drawText(QPointF(content.left(), y + headlineMetrics.ascent()),
                         state.copied ? "Copied" : "Transcript ready to copy");
        y += headlineMetrics.height() + 4;
        painter.setFont(caption);
        painter.setPen(panel_colors::kSecondary);
        painter.setClipRect(QRectF(content.left(), y, content.width(), previewHeight));
        painter.drawText(QRectF(content.left(), y, content.width(), previewHeight), Qt::TextWordWrap,
                         preview);
    }

private:
    QtTranscriptCopyOverlay& overlay_;
    std::weak_ptr<std::uint64_t> alive_;
    CopyButton* button_;
};

} // namespace

QtTranscriptCopyOverlay::QtTranscriptCopyOverlay(platform::MainQueue& queue, platform::Pasteboard& pasteboard)
    : queue_(queue), pasteboard_(pasteboard) {}

QtTranscriptCopyOverlay::~QtTranscriptCopyOverlay() = default;

bool QtTranscriptCopyOverlay::isShown() const {
    return panel_ && panel_->isVisible();
}

void QtTranscriptCopyOverlay::show(const std::string& text) {
    state_ = State{text, false};
    hovering_ = false;
    if (!panel_) {
        panel_ = std::make_unique<CopyPanel>(*this, lifetime_);
        panel_->resize(372, 100);
    }
    if (const auto monitor = floating_panels::monitorUnderPointer(currentMonitors(), pointerPosition()))
        panel_->placeAt(floating_panels::transcriptCopyFrame(*monitor));
    panel_->present();
    panel_->update();
    scheduleDismissal();
}

void QtTranscriptCopyOverlay::hide() {
    ++dismissal_;
    if (panel_)
        panel_->hide();
}

void QtTranscriptCopyOverlay::copy() {
    state_.copied = pasteboard_.setString(state_.text);
    if (panel_)
        panel_->update();
}

void QtTranscriptCopyOverlay::hover(bool inside) {
    hovering_ = inside;
    if (inside)
        ++dismissal_;
    else
        scheduleDismissal();
}

void QtTranscriptCopyOverlay::scheduleDismissal() {
    const std::uint64_t scheduled = ++dismissal_;
    std::weak_ptr<std::uint64_t> alive = lifetime_;
    queue_.postAfter(kDismissalDelay, [this, alive, scheduled] {
        if (alive.lock() && dismissal_ == scheduled && !hovering_ && panel_)
            panel_->hide();
    });
}

} // namespace vellorquin::ui
