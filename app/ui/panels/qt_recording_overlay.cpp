#include "app/ui/panels/qt_recording_overlay.h"

#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/panel_glyphs.h"
#include "platform/qt/qt_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>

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

// Where the text goes in a panel of the layout's width: its font, its left edge and width inside the content.
struct TextArea {
    QFont font;
    double icon = 0;
    double hintWidth = 0; // 0: no "Esc" hint
    double left = 0;      // from the content's left edge
    double width = 0;
    int lines = 0;
};

TextArea textArea(const OverlayState& state, const QFont& base) {
    const floating_panels::OverlayLayout layout = floating_panels::overlayLayout(state.style);
    TextArea area;
    area.icon = layout.fontSize * (layout.showsEscapeHint ? 1.7 : 1.3);
    if (layout.showsEscapeHint && !state.message) {
        QFont hintFont("DejaVu Sans Mono");
        hintFont.setPixelSize(10);
        area.hintWidth = QFontMetrics(hintFont).horizontalAdvance("Esc");
    }
    area.left = area.icon + layout.spacing;
    const double contentWidth = layout.width - 2.0 * layout.margin;
    area.width =
        std::max(10.0, contentWidth - area.left - (area.hintWidth > 0 ? area.hintWidth + layout.spacing : 0));
    area.font = base;
    area.font.setPixelSize(layout.fontSize);
    area.font.setWeight(QFont::Medium);
    area.lines = state.message ? QtRecordingOverlay::kMessageLines : layout.lineLimit;
    return area;
}

// The panel's height: the layout's, or more for a message that needs more lines.
int panelHeight(const OverlayState& state, const QFont& base) {
    const floating_panels::OverlayLayout layout = floating_panels::overlayLayout(state.style);
    if (!state.message)
        return layout.height;
    const TextArea area = textArea(state, base);
    const auto lines = linesOf(platform::qtText(state.text), area.font, area.width, area.lines).size();
    const int needed = 2 * layout.margin + static_cast<int>(lines) * QFontMetrics(area.font).lineSpacing();
    return std::max(layout.height, needed);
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
        const TextArea area = textArea(state_, painter.font());

        drawGlyph(painter, state_.message ? "exclamationmark.circle" : "waveform",
                  QRectF(content.left(), content.center().y() - area.icon / 2, area.icon, area.icon),
                  state_.message ? panel_colors::kWarning : panel_colors::kPurple);

        const double textLeft = content.left() + area.left;
        const QStringList lines = linesOf(platform::qtText(state_.text), area.font, area.width, area.lines);
        const QFontMetrics metrics(area.font);
        const double textHeight = lines.size() * metrics.lineSpacing();
        const double barHeight = state_.message ? 0 : 4;
        const double barSpacing = state_.message ? 0 : layout.textSpacing;
        double y = content.center().y() - (textHeight + barSpacing + barHeight) / 2;
        painter.setFont(area.font);
        painter.setPen(panel_colors::kText);
        for (const QString& line : lines) {
            painter.drawText(QPointF(textLeft, y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
        if (!state_.message) {
            y += barSpacing;
            const QRectF track(textLeft, y, area.width, barHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 30));
            painter.drawRoundedRect(track, 2, 2);
            painter.setBrush(panel_colors::kPurple);
            painter.drawRoundedRect(
                QRectF(track.left(), track.top(), track.width() * state_.level, barHeight), 2, 2);
        }

        if (area.hintWidth > 0) {
            QFont hintFont("DejaVu Sans Mono");
            hintFont.setPixelSize(10);
            painter.setFont(hintFont);
            painter.setPen(panel_colors::kSecondary);
            painter.drawText(
                QRectF(content.right() - area.hintWidth, content.top(), area.hintWidth, content.height()),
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
    state_.message = false;
    update(text, level);
    present(style);
}

void QtRecordingOverlay::showMessage(const std::string& text, RecordingOverlayStyle style) {
    if (style == RecordingOverlayStyle::none) {
        hidePanel();
        return;
    }
    state_.message = true;
    update(text, 0);
    present(style);
}

void QtRecordingOverlay::present(RecordingOverlayStyle style) {
    state_.style = style;
    if (!panel_)
        panel_ = std::make_unique<OverlayPanel>(state_);
    const int height = panelHeight(state_, panel_->font());
    const auto monitor = floating_panels::monitorUnderPointer(currentMonitors(), pointerPosition());
    const floating_panels::OverlayLayout layout = floating_panels::overlayLayout(style);
    if (monitor) {
        // A taller panel for a message keeps its bottom edge where the status panel has it.
        platform::Rect frame = floating_panels::recordingOverlayFrame(style, *monitor);
        frame.y -= height - frame.height;
        frame.height = height;
        panel_->placeAt(frame);
    } else {
        panel_->resize(layout.width, height);
    }
    panel_->present();
    panel_->update();
}

void QtRecordingOverlay::hidePanel() {
    if (panel_)
        panel_->hide();
}

} // namespace vellorquin::ui
