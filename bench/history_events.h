#pragma once

// The events the benchmarks of the history lists (Home's dictations, the Meetings page's meetings) time in a
// running program, each with the painting it causes, the slowest of them in the state's counters.
#include "app/core/app_store.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "bench/running_program.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QString>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace bench_support {

inline void reportSlowest(benchmark::State& state, const Slowest& slowest) {
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
}

// One wheel step over the middle of the list per iteration, down to its end and back up.
inline void scrollWithTheWheel(benchmark::State& state, vellorquin::ui::HistoryList& list) {
    QScrollBar& bar = *list.verticalScrollBar();
    bar.setValue(0);
    idle();
    int direction = -120; // down, and back up at the end
    Slowest slowest;
    const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
    for (auto _ : state) {
        if (bar.value() == bar.maximum())
            direction = 120;
        else if (bar.value() == bar.minimum())
            direction = -120;
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        Slowest::Event event(slowest);
        QApplication::sendEvent(list.viewport(), &wheel);
        idle();
    }
    reportSlowest(state, slowest);
    state.counters["rows"] = list.rows().rowCount();
    state.counters["cards"] = static_cast<double>(list.cards().size());
}

// Handles the main thread's events, each timed, until the rows of the search typed last are shown (a search
// through long meeting texts looks for them on a thread of its own meanwhile, untimed); returns the time from
// `typed` until then.
inline double untilFound(const vellorquin::ui::HistorySearch& shown, Slowest& slowest,
                         std::chrono::steady_clock::time_point typed) {
    while (shown.searching()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        Slowest::Event event(slowest);
        idle();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed).count();
}

// One keystroke per iteration in the search field: `typed` letter by letter, then cleared. The first time
// each search looks through the history; later an erased letter finds the earlier search's rows kept. Each
// keystroke is followed until its rows are shown, the slowest of which is reported too.
inline void typeLetterByLetter(benchmark::State& state, QLineEdit& field, const QString& typed,
                               const vellorquin::ui::HistorySearch& shown) {
    int length = 0;
    Slowest slowest;
    double found = 0;
    for (auto _ : state) {
        length = (length + 1) % (static_cast<int>(typed.size()) + 1);
        const auto began = std::chrono::steady_clock::now();
        {
            Slowest::Event event(slowest);
            field.setText(typed.left(length));
            idle();
        }
        found = std::max(found, untilFound(shown, slowest, began));
    }
    field.clear();
    idle();
    untilFound(shown, slowest, std::chrono::steady_clock::now());
    reportSlowest(state, slowest);
    state.counters["slowest_rows_shown_ms"] = found;
    state.counters["rows"] = shown.rowCount();
}

// One change of the store that leaves the history alone per iteration, as while recording ten times a second:
// what the whole window does for it, the lists' check that their rows still hold included.
inline void changeTheStoreOutsideTheHistory(benchmark::State& state, vellorquin::AppStore& store) {
    int second = 0;
    for (auto _ : state) {
        store.setRecordingSeconds(++second);
        idle();
    }
}

// `entry` arrives at the top of the history, and is deleted, in turn, one per iteration: what the whole
// window does for each (the rows, the figures, the painting), saving aside.
inline void addAndDeleteAtTheTop(benchmark::State& state, vellorquin::AppStore& store,
                                 const vellorquin::Transcript& entry) {
    using vellorquin::LibraryState;
    Slowest slowest;
    bool added = false;
    for (auto _ : state) {
        Slowest::Event event(slowest);
        store.updateLibrary([&](LibraryState& library) {
            if (added)
                library.history.erase(library.history.begin());
            else
                library.history.insert(library.history.begin(), entry);
        });
        added = !added;
        idle();
    }
    if (added)
        store.updateLibrary([](LibraryState& library) { library.history.erase(library.history.begin()); });
    idle();
    reportSlowest(state, slowest);
}

} // namespace bench_support
