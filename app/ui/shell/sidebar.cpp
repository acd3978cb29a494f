#include "app/ui/shell/sidebar.h"

#include "app/core/app_store.h"
#include "app/ui/shell/main_view_labels.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

// A page's row: 38 pixels tall where the column has room, less in a short window, down to what its icon and
// title need.
class PageRow final : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override { return {minimumSizeHint().width(), 38}; }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
};

} // namespace

Sidebar::Sidebar(AppStore& store, std::vector<SidebarPage> pages, QWidget* parent)
    : QWidget(parent), store_(store), pages_(std::move(pages)) {
    setFixedWidth(220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 16);
    layout->setSpacing(0);
    // The room around the name and between the rows, which narrows where the window is too short for all of
    // it (the smallest window is), so that the name, every row and the footer still show whole.
    const auto gap = [layout](int height) {
        layout->addSpacerItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Preferred));
    };

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(16, 0, 16, 0);
    brand->setSpacing(9);
    auto* brandIcon = new QLabel(this);
    brandIcon->setPixmap(symbolPixmap(QStringLiteral("waveform"), 22, mint(), devicePixelRatioF()));
    brandName_ = new QLabel(QStringLiteral("Lumaret"), this);
    brandName_->setFont(ui::font(TextStyle::title2, true));
    brand->addWidget(brandIcon);
    brand->addWidget(brandName_);
    brand->addStretch();
    gap(26);
    layout->addLayout(brand);
    gap(33);

    for (SidebarPage page : pages_) {
        if (page != pages_.front())
            gap(7);
        auto* button = new PageRow(this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(platform::qtText(platform::toString(page)));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(12, 4, 12, 4);
        row->setSpacing(13);
        auto* icon = new QLabel(button);
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(symbolPixmap(platform::qtText(pageIcon(page)), 16,
                                     palette().color(QPalette::WindowText), devicePixelRatioF()));
        auto* title = new QLabel(platform::qtText(platform::toString(page)), button);
        row->addWidget(icon);
        row->addWidget(title);
        row->addStretch();
        if (page == SidebarPage::errors) {
            errorBadge_ = new QLabel(button);
            errorBadge_->setFont(ui::font(TextStyle::caption));
            errorBadge_->setStyleSheet(QStringLiteral("color: %1;").arg(warningOrange().name()));
            errorBadge_->hide();
            row->addWidget(errorBadge_);
        }
        connect(button, &QPushButton::clicked, this, [this, page] { store_.setPage(page); });
        rows_[page] = button;
        titles_[page] = title;
        layout->addWidget(button);
    }
    gap(7);
    layout->addStretch();
    gap(7);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 0, 16, 0);
    footer->setSpacing(8);
    auto* engine = new QHBoxLayout;
    engine->setSpacing(6);
    engineIcon_ = new QLabel(this);
    engineText_ = textLabel(QString(), TextStyle::caption, false, this);
    engine->addWidget(engineIcon_);
    engine->addWidget(engineText_, 1);
    footer->addLayout(engine);
    formattingText_ = textLabel(QString(), TextStyle::caption, true, this);
    footer->addWidget(formattingText_);
    buildText_ = new QLabel(QStringLiteral("DEVELOPMENT BUILD  ·  0.2"), this);
    QFont mono = QFont(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(9);
    mono.setWeight(QFont::Medium);
    buildText_->setFont(mono);
    buildText_->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(buildText_);
    layout->addLayout(footer);
}

QPushButton* Sidebar::row(SidebarPage page) const {
    const auto found = rows_.find(page);
    return found == rows_.end() ? nullptr : found->second;
}

void Sidebar::refresh(SidebarPage shown) {
    const QColor selected = primaryAt(*this, 0.10);
    const QString selectedStyle =
        QStringLiteral("QPushButton{border:none;border-radius:10px;background:rgba(%1,%2,%3,%4);}")
            .arg(selected.red())
            .arg(selected.green())
            .arg(selected.blue())
            .arg(selected.alphaF());
    const QString rowsStyle = QString::number(static_cast<int>(shown)) + QLatin1Char(' ') + selectedStyle;
    if (rowsStyle != rowsStyledFor_) {
        rowsStyledFor_ = rowsStyle;
        const QString plainStyle =
            QStringLiteral("QPushButton{border:none;border-radius:10px;background:transparent;}");
        for (const auto& [page, button] : rows_) {
            button->setStyleSheet(page == shown ? selectedStyle : plainStyle);
            QFont rowFont = ui::font(TextStyle::body);
            rowFont.setPixelSize(14);
            rowFont.setWeight(page == shown ? QFont::DemiBold : QFont::Normal);
            titles_[page]->setFont(rowFont);
        }
    }
    for (const auto& [page, button] : rows_)
        button->setChecked(page == shown);
    if (errorBadge_) {
        const std::size_t count = store_.errorEvents().size();
        errorBadge_->setVisible(count > 0);
        errorBadge_->setText(QString::number(count));
    }
    const DictationMode& mode = store_.selectedMode();
    const EngineLabel engine = engineLabel(mode, store_.library().settings);
    engineText_->setText(platform::qtText(engine.text));
    const QString symbol = platform::qtText(engine.symbol);
    const QColor ink = palette().color(QPalette::WindowText);
    const QString iconKey = symbol + QLatin1Char(' ') + ink.name(QColor::HexArgb) + QLatin1Char(' ') +
                            QString::number(devicePixelRatioF());
    if (iconKey != engineIconKey_) {
        engineIconKey_ = iconKey;
        engineIcon_->setPixmap(symbolPixmap(symbol, 13, ink, devicePixelRatioF()));
    }
    formattingText_->setText(platform::qtText(formattingRoute(mode, store_.library())));
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.8f);
    painter.fillRect(rect(), background);
}

} // namespace vellorquin::ui
