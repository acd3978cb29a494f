#include "app/ui/pages/error_log_view.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

// One entry: a rounded box with the system's quaternary fill.
class IssueBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, primaryAt(*this, 0.05));
    }
};

QString timeOfDay(const platform::Date& date) {
    const auto milliseconds =
        static_cast<qint64>((date.sinceReference + platform::Date::kReferenceUnixSeconds) * 1000.0);
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(milliseconds).time(), QLocale::ShortFormat);
}

} // namespace

ErrorLogView::ErrorLogView(PageContext& context, QWidget* parent) : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->addWidget(
        textLabel(QStringLiteral(
                      "Recording, model and provider failures appear here without interrupting your work."),
                  TextStyle::body, true, this),
        1);
    clear_ = new QPushButton(QStringLiteral("Clear list"), this);
    header->addWidget(clear_);
    layout->addLayout(header);
    layout->addWidget(textLabel(
        QStringLiteral(
            "This session only · up to 100 recent issues. Transcripts and recovery audio remain in History."),
        TextStyle::caption, true, this));

    empty_ = new QWidget(this);
    auto* emptyRow = new QHBoxLayout(empty_);
    emptyRow->setContentsMargins(16, 16, 16, 16);
    auto* check = new QLabel(empty_);
    check->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle"), 16,
                                  palette().color(QPalette::WindowText), devicePixelRatioF()));
    emptyRow->addWidget(check);
    emptyRow->addWidget(new QLabel(QStringLiteral("No errors this session"), empty_));
    emptyRow->addStretch();
    layout->addWidget(empty_);

    entries_ = new QVBoxLayout;
    entries_->setSpacing(16);
    layout->addLayout(entries_);

    connect(clear_, &QPushButton::clicked, this, [this] {
        store_.setErrorEvents({});
        store_.setError(std::nullopt);
    });
    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ErrorLogView::refresh() {
    const std::vector<AppIssue>& log = store_.errorEvents();
    clear_->setEnabled(!log.empty());
    empty_->setVisible(log.empty());
    while (QLayoutItem* item = entries_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    messages_.clear();
    for (auto issue = log.rbegin(); issue != log.rend(); ++issue) {
        auto* box = new IssueBox(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        column->addWidget(textLabel(timeOfDay(issue->date), TextStyle::caption, true, box));
        QLabel* message = textLabel(QString::fromStdString(issue->message), TextStyle::body, false, box);
        makeSelectable(*message);
        column->addWidget(message);
        messages_.push_back(message);
        entries_->addWidget(box);
    }
}

QStringList ErrorLogView::shownMessages() const {
    QStringList texts;
    for (QLabel* label : messages_)
        texts.append(label->text());
    return texts;
}

} // namespace vellorquin::ui
