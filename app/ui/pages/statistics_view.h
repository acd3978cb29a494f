#pragma once

#include "app/ui/shell/panel.h"
#include "platform/time_zone_calendar.h"

#include <cstdint>
#include <optional>
#include <tuple>

class QComboBox;
class QLabel;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// "Your activity": how many finished transcripts, words, minutes of audio and active days the history holds
// over the last 7 days, the last 30 days or all time, computed from the history whenever it is shown.
class StatisticsView final : public Panel {
public:
    // `period` is 7, 30 or 0 (all time).
    StatisticsView(AppStore& store, int period, QWidget* parent = nullptr);

    void refresh();

    QComboBox* periodPicker() const { return period_; }
    // The four figures as shown: recordings, words, audio minutes, active days.
    QStringList figures() const;

private:
    AppStore& store_;
    platform::TimeZoneCalendar calendar_;
    QComboBox* period_;
    QLabel* recordings_;
    QLabel* words_;
    QLabel* minutes_;
    QLabel* days_;
    // What the figures were last counted for: the library's revision, the period and the minute it ended.
    std::optional<std::tuple<std::uint64_t, int, std::int64_t>> counted_;
};

} // namespace vellorquin::ui
