#include "app/ui/panels/qt_model_readiness_overlay.h"

#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/panel_glyphs.h"
#include "platform/qt/qt_text.h"

#include <QPainter>
#include <QTimer>

namespace vellorquin::ui {
namespace {

class NoticePanel final : public FloatingPanel {
public:
    explicit NoticePanel(const QtModelReadinessOverlay::State& state)
        : FloatingPanel(Input::ignored, 16), state_(state) {
        spinner_.setInterval(80);
        QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            QWidget::update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { spinner_.start(); }
    void hideEvent(QHideEvent*) override { spinner_.stop(); }

    void paintEvent(QPaintEvent* event) override {
        FloatingPanel::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF content = QRectF(rect()).adjusted(18, 18, -18, -18);
        const QRectF symbol(content.left(), content.center().y() - 11, 22, 22);
        if (state_.warming) {
            painter.setPen(QPen(panel_colors::kSecondary, 2.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawArc(symbol.adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
        } else {
            drawGlyph(painter,
                      state_.title == "Ready for dictation" ? "checkmark.circle.fill"
                                                            : "exclamationmark.circle",
                      symbol, panel_colors::kMint);
        }
        const double left = symbol.right() + 14;
        QFont headline = painter.font();
        headline.setPixelSize(14);
        headline.setBold(true);
        QFont caption = painter.font();
        caption.setPixelSize(11);
        const QFontMetrics headlineMetrics(headline);
        const QFontMetrics captionMetrics(caption);
        const QRectF detailBox(left, 0, content.right() - left, 2 * captionMetrics.lineSpacing());
        const QRectF detailUsed = captionMetrics.boundingRect(detailBox.toRect(), Qt::TextWordWrap,
                                                              platform::qtText(state_.detail));
        const double total = headlineMetrics.height() + 4 + detailUsed.height();
        double y = content.center().y() - total / 2;
        painter.setFont(headline);
        painter.setPen(panel_colors::kText);
        painter.drawText(QPointF(left, y + headlineMetrics.ascent()), platform::qtText(state_.title));
        y += headlineMetrics.height() + 4;
        painter.setFont(caption);
        painter.setPen(panel_colors::kSecondary);
        painter.drawText(QRectF(left, y, detailBox.width(), detailUsed.height() + 2), Qt::TextWordWrap,
                         platform::qtText(state_.detail));
    }

private:
    const QtModelReadinessOverlay::State& state_;
    QTimer spinner_;
    int angle_ = 0;
};

} // namespace

QtModelReadinessOverlay::QtModelReadinessOverlay(platform::MainQueue& queue) : queue_(queue) {}

QtModelReadinessOverlay::~QtModelReadinessOverlay() = default;

bool QtModelReadinessOverlay::isShown() const {
    return panel_ && panel_->isVisible();
}

void QtModelReadinessOverlay::update(const std::string& message, bool ready) {
    using Phase = floating_panels::ModelReadinessNotifications::Phase;
    const auto phase = notifications_.transition(message, ready);
    if (!phase)
        return;
    cancelDismissal();
    if (*phase == Phase::idle) {
        hide();
        return;
    }
    const floating_panels::ReadinessTexts texts = floating_panels::readinessTexts(*phase);
    state_.warming = *phase == Phase::warming;
    state_.title = texts.title;
    state_.detail = texts.detail;
    if (!panel_) {
        panel_ = std::make_unique<NoticePanel>(state_);
        panel_->resize(376, 105);
    }
    // The main monitor: the primary one.
    if (const auto monitor = floating_panels::monitorUnderPointer(currentMonitors(), std::nullopt))
        panel_->placeAt(floating_panels::readinessNoticeFrame(*monitor));
    panel_->present();
    panel_->update();
    if (texts.hideAfterSeconds) {
        const std::uint64_t scheduled = dismissal_;
        std::weak_ptr<std::uint64_t> alive = lifetime_;
        queue_.postAfter(std::chrono::seconds(*texts.hideAfterSeconds), [this, alive, scheduled] {
            if (alive.lock() && dismissal_ == scheduled && panel_)
                panel_->hide();
        });
    }
}

void QtModelReadinessOverlay::hide() {
    cancelDismissal();
    if (panel_)
        panel_->hide();
}

} // namespace vellorquin::ui
