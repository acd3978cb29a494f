#include "app/ui/pages/error_log_view.h"

#include "app/core/app_store.h"
#include "app/transcription/transcription_service.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

QString timeOfDay(const platform::Date& date) {
    const auto milliseconds =
        static_cast<qint64>((date.sinceReference + platform::Date::kReferenceUnixSeconds) * 1000.0);
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(milliseconds).time(), QLocale::ShortFormat);
}

} // namespace

// One entry, its time and selectable message in a rounded box with the system's quaternary fill. An entry of
// the log never changes, so the card is made once per entry. A failure for want of a usable model offers the
// way to the page that downloads one.
class IssueCard final : public QWidget {
public:
    IssueCard(const AppIssue& issue, AppStore& store, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        column->addWidget(textLabel(timeOfDay(issue.date), TextStyle::caption, true, this));
        message_ = textLabel(platform::qtText(issue.message), TextStyle::body, false, this);
        makeSelectable(*message_);
        column->addWidget(message_);
        if (issue.message.starts_with(TranscriptionService::kModelUnusable)) {
            openModels_ = new QPushButton(QStringLiteral("Open Models library"), this);
            openModels_->setAccessibleName(openModels_->text());
            connect(openModels_, &QPushButton::clicked, this,
                    [&store] { store.setPage(SidebarPage::models); });
            auto* row = new QHBoxLayout;
            row->addWidget(openModels_);
            row->addStretch();
            column->addLayout(row);
        }
    }

    QLabel* message() const { return message_; }
    QPushButton* openModelsButton() const { return openModels_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, primaryAt(*this, 0.05));
    }

private:
    QLabel* message_;
    QPushButton* openModels_ = nullptr;
};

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
    cards_ = std::make_unique<KeyedCards<IssueCard>>(*entries_, [this](const platform::Uuid& id) {
        const std::vector<AppIssue>& log = store_.errorEvents();
        const auto issue = std::ranges::find(log, id, &AppIssue::id);
        return new IssueCard(*issue, store_, this);
    });

    connect(clear_, &QPushButton::clicked, this, [this] {
        store_.setErrorEvents({});
        store_.setError(std::nullopt);
    });
    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

ErrorLogView::~ErrorLogView() = default;

void ErrorLogView::refresh() {
    const std::vector<AppIssue>& log = store_.errorEvents();
    clear_->setEnabled(!log.empty());
    empty_->setVisible(log.empty());
    std::vector<platform::Uuid> newestFirst;
    newestFirst.reserve(log.size());
    for (auto issue = log.rbegin(); issue != log.rend(); ++issue)
        newestFirst.push_back(issue->id);
    cards_->update(newestFirst); // keeps every card when the log is unchanged
}

std::vector<QLabel*> ErrorLogView::messageLabels() const {
    std::vector<QLabel*> labels;
    for (IssueCard* card : cards_->cards())
        labels.push_back(card->message());
    return labels;
}

std::vector<QPushButton*> ErrorLogView::openModelsButtons() const {
    std::vector<QPushButton*> buttons;
    for (IssueCard* card : cards_->cards())
        buttons.push_back(card->openModelsButton());
    return buttons;
}

QStringList ErrorLogView::shownMessages() const {
    QStringList texts;
    for (QLabel* label : messageLabels())
        texts.append(label->text());
    return texts;
}

} // namespace vellorquin::ui
