#include "app/ui/panels/qt_recording_overlay.h"

#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/panel_glyphs.h"
#include "platform/qt/qt_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace vellorquin::ui {
namespace {

// Lays the text out in `width`, at most `lines` lines; a cut text ends in "…".
QStringList linesOf(const QString& text, const QFont& font, double width, int lines) {
    QStringList result;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (result.size() == lines - 1) {
            const QString rest = text.mid(line.textStart());
            result.push_back(
                QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, static_cast<int>(width)));
            break;
        }
        result.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

class OverlayPanel final : public FloatingPanel {
public:
    explicit OverlayPanel(const OverlayState& state) : FloatingPanel(Input::accepted, 18), state_(state) {
        setAccessibleName("Recording");
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        FloatingPanel::paintEvent(event);
        const floating_panels::OverlayLayout layout = floating_panels::overlayLayout(state_.style);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF content =
            QRectF(rect()).adjusted(layout.margin, layout.margin, -layout.margin, -layout.margin);

        const double icon = layout.fontSize * (layout.showsEscapeHint ? 1.7 : 1.3);
        drawGlyph(painter, "waveform", QRectF(content.left(), content.center().y() - icon / 2, icon, icon),
                  panel_colors::kPurple);

        QFont hintFont("DejaVu Sans Mono");
        hintFont.setPixelSize(10);
        const double hintWidth = layout.showsEscapeHint ? QFontMetrics(hintFont).horizontalAdvance("Esc") : 0;
        const double textLeft = content.left() + icon + layout.spacing;
        const double textRight = content.right() - (layout.showsEscapeHint ? hintWidth + layout.spacing : 0);
        const double textWidth = std::max(10.0, textRight - textLeft);

        QFont font = painter.font();
        font.setPixelSize(layout.fontSize);
        font.setWeight(QFont::Medium);
        const QStringList lines = linesOf(platform::qtText(state_.text), font, textWidth, layout.lineLimit);
        const QFontMetrics metrics(font);
        const double textHeight = lines.size() * metrics.lineSpacing();
        const double barHeight = 4;
        double y = content.center().y() - (textHeight + layout.textSpacing + barHeight) / 2;
        painter.setFont(font);
        painter.setPen(panel_colors::kText);
        for (const QString& line : lines) {
            painter.drawText(QPointF(textLeft, y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
        y += layout.textSpacing;
        const QRectF track(textLeft, y, textWidth, barHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 30));
        painter.drawRoundedRect(track, 2, 2);
        painter.setBrush(panel_colors::kPurple);
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * state_.level, barHeight), 2,
                                2);

        if (layout.showsEscapeHint) {
            painter.setFont(hintFont);
            painter.setPen(panel_colors::kSecondary);
            painter.drawText(QRectF(content.right() - hintWidth, content.top(), hintWidth, content.height()),
                             Qt::AlignVCenter | Qt::AlignRight, "Esc");
        }
    }

private:
    const OverlayState& state_;
};

} // namespace

QtRecordingOverlay::QtRecordingOverlay() = default;
QtRecordingOverlay::~QtRecordingOverlay() = default;

void QtRecordingOverlay::update(const std::string& text, float level) {
    state_.text = text;
    state_.level = floating_panels::clampedLevel(level);
}

void QtRecordingOverlay::show(const std::string& text, float level, RecordingOverlayStyle style) {
    if (style == RecordingOverlayStyle::none) {
        hidePanel();
        return;
    }
    state_.style = style;
    update(text, level);
    if (!panel_)
        panel_ = std::make_unique<OverlayPanel>(state_);
    const auto monitor = floating_panels::monitorUnderPointer(currentMonitors(), pointerPosition());
    const floating_panels::OverlayLayout layout = floating_panels::overlayLayout(style);
    if (monitor)
        panel_->placeAt(floating_panels::recordingOverlayFrame(style, *monitor));
    else
        panel_->resize(layout.width, layout.height);
    panel_->present();
    panel_->update();
}

void QtRecordingOverlay::hidePanel() {
    if (panel_)
        panel_->hide();
}

} // namespace vellorquin::ui
