#include "app/ui/shell/meeting_suggestions_view.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/date_text.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString explanation() {
    return QStringLiteral(
               "Calendar events and open meeting apps help you decide when to record. Recording always "
               "starts with your action. Calendar metadata stays on %1 and is not included in model "
               "requests.")
        .arg(platform::qtText(platform_words::kThisMachine));
}

QString microphoneNote() {
    return QStringLiteral(
               "%1 reports active microphone input. A microphone test can also cause this suggestion; "
               "recording starts only when you choose Record.")
        .arg(platform::qtText(platform_words::kMicrophoneReporter));
}

} // namespace

MeetingSuggestionRow::MeetingSuggestionRow(const CalendarMeeting& meeting, QWidget* parent)
    : QWidget(parent), meeting_(meeting) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = textLabel(platform::qtText(meeting.title), TextStyle::body, false, this);
    text->addWidget(title_);
    details_ = textLabel(
        platform::qtText(platform::abbreviatedDateTime(meeting.start) + " · " + meeting.calendarName),
        TextStyle::caption, true, this);
    text->addWidget(details_);
    row->addLayout(text, 1);
    soon_ = textLabel(QStringLiteral("Starting soon"), TextStyle::caption, false, this);
    QPalette mint = soon_->palette();
    mint.setColor(QPalette::WindowText, ui::mint());
    soon_->setPalette(mint);
    soon_->setWordWrap(false);
    row->addWidget(soon_, 0, Qt::AlignVCenter);
    if (meeting.meetingURL) {
        join_ = linkButton(QStringLiteral("Join"), this);
        join_->setToolTip(platform::qtText(*meeting.meetingURL));
        row->addWidget(join_, 0, Qt::AlignVCenter);
    }
    record_ = new QPushButton(QStringLiteral("Record"), this);
    row->addWidget(record_, 0, Qt::AlignVCenter);
}

bool MeetingSuggestionRow::startsSoon(const CalendarMeeting& meeting, platform::Date now) {
    return meeting.start <= now.adding(MeetingSuggestionsView::kSoonSeconds) && meeting.end > now;
}

void MeetingSuggestionRow::update(platform::Date now, bool busy) {
    soon_->setVisible(startsSoon(meeting_, now));
    record_->setEnabled(!busy);
}

MeetingSuggestionsView::MeetingSuggestionsView(AppStore& store,
                                               std::shared_ptr<CalendarMeetingService> calendar,
                                               std::unique_ptr<MeetingAppDetector> detector,
                                               std::function<void(const std::string&)> openURL,
                                               QWidget* parent)
    : Panel(parent), store_(store), calendar_(std::move(calendar)), detector_(std::move(detector)),
      openURL_(std::move(openURL)) {
    add(textLabel(QStringLiteral("Meeting suggestions"), TextStyle::headline, false, this));
    add(textLabel(explanation(), TextStyle::caption, true, this));

    toggle_ = new QCheckBox(QStringLiteral("Suggest recording from meeting app activity"), this);
    add(toggle_);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            detector_->start();
        else
            detector_->stop();
    });

    appRow_ = new QWidget(this);
    auto* appLayout = new QHBoxLayout(appRow_);
    appLayout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(appRow_);
    icon->setPixmap(symbolPixmap(QStringLiteral("video"), QFontMetrics(ui::font(TextStyle::body)).height(),
                                 palette().color(QPalette::Text), devicePixelRatioF()));
    appLayout->addWidget(icon);
    appText_ = textLabel(QString(), TextStyle::body, false, appRow_);
    appLayout->addWidget(appText_, 1);
    recordMeeting_ = new QPushButton(QStringLiteral("Record meeting"), appRow_);
    appLayout->addWidget(recordMeeting_);
    add(appRow_);
    connect(recordMeeting_, &QPushButton::clicked, this,
            [this] { store_.toggleRecording(true, std::nullopt, std::nullopt, false); });
    appNote_ = textLabel(QString(), TextStyle::caption, true, this);
    add(appNote_);

    auto* calendarRow = new QHBoxLayout;
    calendarText_ = textLabel(QString(), TextStyle::callout, false, this);
    calendarRow->addWidget(calendarText_, 1);
    calendarButton_ = new QPushButton(this);
    calendarRow->addWidget(calendarButton_);
    addLayout(calendarRow);
    connect(calendarButton_, &QPushButton::clicked, this, [this] { calendarButtonClicked(); });
    calendarError_ = warningLabel(QString(), this);
    add(calendarError_);

    rowsBox_ = new QWidget(this);
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    add(rowsBox_);

    // The store announces changes ten times a second while recording: those only enable or disable the record
    // buttons and move "Starting soon"; the calendar and the applications are read when their services
    // change.
    calendar_->setOnChange([this] {
        refreshCalendar();
        refreshBusy();
    });
    detector_->setOnChange([this] {
        refreshApps();
        refreshBusy();
    });
    new StoreObserver(
        store_, [this] { refreshBusy(); }, this);
    refresh();
}

MeetingSuggestionsView::~MeetingSuggestionsView() {
    // An access request may still run and keep the calendar service: it no longer reaches this card.
    calendar_->setOnChange({});
    calendar_->stopObserving();
    detector_->setOnChange({});
    detector_->stop();
}

void MeetingSuggestionsView::showEvent(QShowEvent* event) {
    Panel::showEvent(event);
    calendar_->startObserving();
    if (toggle_->isChecked())
        detector_->start();
}

void MeetingSuggestionsView::hideEvent(QHideEvent* event) {
    Panel::hideEvent(event);
    calendar_->stopObserving();
    detector_->stop();
}

void MeetingSuggestionsView::calendarButtonClicked() {
    if (calendar_->authorizationStatus() == platform::CalendarAuthorization::fullAccess) {
        calendar_->refresh(platform::Date::now());
        return;
    }
    // The task keeps the service for as long as the request runs, even when the card is gone by then.
    std::shared_ptr<CalendarMeetingService> service = calendar_;
    platform::spawn(service->queue(), [service] { return service->requestAccess(); });
}

void MeetingSuggestionsView::rebuildRows() {
    const std::vector<CalendarMeeting>& upcoming = calendar_->upcoming();
    const std::vector<CalendarMeeting> visible(
        upcoming.begin(), upcoming.begin() + std::min<std::ptrdiff_t>(kVisibleMeetings, upcoming.size()));
    if (visible == shown_)
        return;
    shown_ = visible;
    for (MeetingSuggestionRow* row : rows_)
        delete row;
    rows_.clear();
    for (const CalendarMeeting& meeting : visible) {
        auto* row = new MeetingSuggestionRow(meeting, rowsBox_);
        rowsBox_->layout()->addWidget(row);
        rows_.push_back(row);
        if (QPushButton* join = row->joinButton())
            connect(join, &QPushButton::clicked, this, [this, link = *meeting.meetingURL] {
                if (openURL_)
                    openURL_(link);
            });
        connect(row->recordButton(), &QPushButton::clicked, this,
                [this, title = meeting.title] { store_.toggleRecording(true, std::nullopt, title, false); });
    }
}

void MeetingSuggestionsView::refresh() {
    refreshApps();
    refreshCalendar();
    refreshBusy();
}

void MeetingSuggestionsView::refreshApps() {
    const std::optional<std::string> status = detector_->statusText();
    appRow_->setVisible(status.has_value());
    appText_->setText(status ? platform::qtText(*status) : QString());
    appNote_->setVisible(status.has_value());
    appNote_->setText(detector_->activeMicrophoneApps().empty()
                          ? QStringLiteral("An open app does not confirm that a call is active.")
                          : microphoneNote());
}

void MeetingSuggestionsView::refreshCalendar() {
    calendarText_->setText(platform::qtText(calendar_->authorizationText()));
    if (calendar_->authorizationStatus() == platform::CalendarAuthorization::fullAccess) {
        calendarButton_->setText(QStringLiteral("Refresh"));
        calendarButton_->setEnabled(true);
    } else {
        calendarButton_->setText(calendar_->isRequesting() ? QStringLiteral("Connecting…")
                                                           : QStringLiteral("Connect Calendar…"));
        calendarButton_->setEnabled(!calendar_->isRequesting());
    }
    const std::optional<std::string>& error = calendar_->error();
    calendarError_->setVisible(error.has_value());
    calendarError_->setText(error ? platform::qtText(*error) : QString());
    rebuildRows();
}

void MeetingSuggestionsView::refreshBusy() {
    const bool busy = store_.busy();
    recordMeeting_->setEnabled(!busy);
    const platform::Date now = platform::Date::now();
    for (MeetingSuggestionRow* row : rows_)
        row->update(now, busy);
}

} // namespace vellorquin::ui
