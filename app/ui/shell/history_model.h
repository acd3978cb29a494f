#pragma once

#include "app/library/transcript.h"

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// Whether a history entry is found by a search text: its text, raw text or title contains the search ignoring
// letter case (accents count). An empty search finds every entry; the search is used as typed, untrimmed.
bool historyEntryMatches(const Transcript& entry, const QString& search);

// The dictations of the store's history (meetings belong to the Meetings page), in stored order, one row per
// entry. It follows the store by itself: a change that leaves the history alone touches no row, an edited
// entry changes only its row, and entries added or deleted are inserted or removed where they are, so that a
// view keeps its scroll position and the state of the rows around them.
class HistoryModel final : public QAbstractListModel {
public:
    explicit HistoryModel(AppStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The title as the display text; the whole entry is read through entry().
    QVariant data(const QModelIndex& index, int role) const override;

    const Transcript& entry(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
    // Reads the store's history again; the store's changes reach the model through here.
    void sync();

private:
    void reset(std::vector<Transcript> entries);

    AppStore& store_;
    std::vector<Transcript> entries_;
};

// The rows of a history model that a search text finds.
class HistorySearch final : public QSortFilterProxyModel {
public:
    explicit HistorySearch(HistoryModel& history, QObject* parent = nullptr);

    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    const Transcript& entry(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    HistoryModel& history_;
    QString search_;
    QString needle_; // the search as compared
};

} // namespace vellorquin::ui
