#include "app/ui/pages/statistics_view.h"

#include "app/core/app_store.h"
#include "app/library/history_statistics.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

// A value over its label; returns the value's label.
QLabel* addFigure(QHBoxLayout& row, const QString& name, QWidget* parent) {
    auto* figure = new QWidget(parent);
    auto* column = new QVBoxLayout(figure);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* value = new QLabel(figure);
    value->setFont(ui::font(TextStyle::title2));
    column->addWidget(value);
    column->addWidget(textLabel(name, TextStyle::caption, true, figure));
    row.addWidget(figure, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return value;
}

} // namespace

StatisticsView::StatisticsView(AppStore& store, int period, QWidget* parent) : Panel(parent), store_(store) {
    content().setAlignment(Qt::AlignTop); // the figures share the card's whole width
    auto* heading = new QHBoxLayout;
    heading->addWidget(textLabel(QStringLiteral("Your activity"), TextStyle::headline, false, this));
    heading->addStretch();
    auto* periodLabel = new QLabel(QStringLiteral("Period"), this);
    heading->addWidget(periodLabel);
    period_ = new QComboBox(this);
    periodLabel->setBuddy(period_); // what names the picker, which is otherwise named by its choice
    period_->setFixedWidth(150);
    period_->addItem(QStringLiteral("7 days"), 7);
    period_->addItem(QStringLiteral("30 days"), 30);
    period_->addItem(QStringLiteral("All time"), 0);
    period_->setCurrentIndex(std::max(0, period_->findData(period)));
    heading->addWidget(period_);
    addLayout(heading);

    auto* row = new QHBoxLayout;
    row->setSpacing(28);
    recordings_ = addFigure(*row, QStringLiteral("Recordings"), this);
    words_ = addFigure(*row, QStringLiteral("Words"), this);
    minutes_ = addFigure(*row, QStringLiteral("Audio minutes"), this);
    days_ = addFigure(*row, QStringLiteral("Active days"), this);
    addLayout(row);
    add(textLabel(
        QStringLiteral("Counts completed dictation and meeting transcripts. Imported files with unknown "
                       "duration do not contribute audio minutes."),
        TextStyle::caption, true, this));

    connect(period_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void StatisticsView::refresh() {
    const int days = period_->currentData().toInt();
    std::optional<platform::Date> since;
    if (days > 0) {
        // The window ends now and reaches back whole calendar days, not to a midnight.
        try {
            since = calendar_.addingDays(platform::Date::now(), -days);
        } catch (const std::exception&) {
            since.reset(); // a date the calendar cannot compute counts everything
        }
    }
    // The store announces every change, ten times a second while recording; the history is counted again when
    // the library or the period changed, or the window moved on by a minute.
    const auto counted = std::make_tuple(store_.libraryRevision(), days,
                                         static_cast<std::int64_t>(platform::Date::now().unixSeconds() / 60));
    if (counted_ == counted)
        return;
    counted_ = counted;
    const HistoryStatistics statistics(store_.library().history, since, calendar_);
    recordings_->setText(QString::number(statistics.recordingCount));
    words_->setText(QString::number(statistics.wordCount));
    minutes_->setText(QString::number(statistics.audioMinutes()));
    days_->setText(QString::number(statistics.activeDayCount));
}

QStringList StatisticsView::figures() const {
    return {recordings_->text(), words_->text(), minutes_->text(), days_->text()};
}

} // namespace vellorquin::ui
