#pragma once

#include "app/library/transcript.h"
#include "app/library/transcript_history.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// Which entries of the history a model lists, and which of their texts a search looks in.
enum class HistoryKind {
    dictations, // the Home page's: every entry that is not a meeting, found by its text, raw text or title
    meetings,   // the Meetings page's: the meetings, found by their raw or final text, not their title
};

// Whether a history entry is found by a search text: the texts that `kind` searches contain it ignoring
// letter case (accents count). An empty search finds every entry; the search is used as typed, untrimmed.
bool historyEntryMatches(const Transcript& entry, const QString& search,
                         HistoryKind kind = HistoryKind::dictations);

// The entries of the store's history of one kind (dictations or meetings, each on its own page), in stored
// order, one row per entry. It follows the store by itself: a change that leaves these entries alone touches
// no row, an edited entry changes only its row, and entries added or deleted are inserted or removed where
// they are, so that a view keeps its scroll position and the state of the rows around them. Rows share the
// store's entries (no copy of the history is held), and an entry whose shared pointer is the one a row holds
// is unchanged, so that a change is found without comparing texts.
class HistoryModel final : public QAbstractListModel {
public:
    explicit HistoryModel(AppStore& store, QObject* parent = nullptr); // the dictations
    HistoryModel(AppStore& store, HistoryKind kind, QObject* parent = nullptr);
    ~HistoryModel() override;

    HistoryKind kind() const { return kind_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The title as the display text; the whole entry is read through entry().
    QVariant data(const QModelIndex& index, int role) const override;

    const Transcript& entry(int row) const { return *rows_.at(static_cast<std::size_t>(row))->entry; }
    // Reads the store's history again; the store's changes reach the model through here.
    void sync();

    // Whether the entry of `row` is found by `needle`, a search already folded as historyEntryMatches folds
    // it.
    bool rowMatches(int row, const QString& needle) const;
    // Before a search looks through every row: takes over the search texts folded in the background, waiting
    // for the fold when it is still under way.
    void prepareSearch() const;

private:
    friend class HistorySearch;
    // An entry with the text a search looks in, for a dictation: the folded text, raw text and title, each
    // left out when an earlier one already contains it, apart by U+0000. Folded on a thread of its own from
    // the start, or when a search first needs it, never while the rows are made: start-up shows a long
    // history without folding it. A meeting's transcript is long and a meeting is searched far less often
    // than it is listed: its texts are folded when a search looks at it, and it has no search text.
    struct Row {
        TranscriptHistory::Entry entry;
        mutable std::optional<QString> searchText;
    };
    // The search texts of the dictations that had none, folded on a thread of its own.
    struct Folding;
    void startFolding();
    bool lists(const Transcript& entry) const { return entry.isMeeting == (kind_ == HistoryKind::meetings); }
    std::unique_ptr<Row> row(TranscriptHistory::Entry entry) const;
    std::vector<std::unique_ptr<Row>> rowsOf(const TranscriptHistory& history) const;
    void reset(const TranscriptHistory& history);
    // Follows the part of the history that changed since it was last seen, where that part only added,
    // deleted or edited entries; false, having changed nothing, for any other change.
    bool followChangedPart(const TranscriptHistory& history);
    // Follows any change, comparing the whole history with the rows.
    void followWhole(const TranscriptHistory& history);
    // Follows a history whose rows were added or deleted in one run at most, the common change; false, having
    // changed nothing, for any other change.
    bool syncOneRun(const std::vector<const TranscriptHistory::Entry*>& next);

    AppStore& store_;
    HistoryKind kind_;
    std::uint64_t revision_;                 // of the library the rows were read from
    TranscriptHistory seen_;                 // the history the rows were read from, shared
    std::vector<std::unique_ptr<Row>> rows_; // apart, so that a row added at the top moves no entry
    mutable std::unique_ptr<Folding> folding_;
};

// The rows of a history model that a search text finds, in the model's order. A letter typed at the end of
// the search looks only through the rows found before, and a search met again since the history last changed
// (a letter erased) is answered from memory, so that typing stays quick over a long history. Changes of the
// history reach only the rows they touch. A search through more meeting text than the main thread folds in
// about a millisecond runs on a thread of its own: the rows found before stay shown until its rows replace
// them in one reset, a newer search or a change of the history starts it over, and only the rows of the
// search set last are ever shown.
class HistorySearch final : public QAbstractProxyModel {
public:
    explicit HistorySearch(HistoryModel& history, QObject* parent = nullptr);
    ~HistorySearch() override;

    // The search set last, which the rows shown answer unless searching().
    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    // Whether the rows of the search set last are still being looked for, while the rows shown are those of
    // the search before it.
    bool searching() const { return searching_; }
    const Transcript& entry(int row) const;
    // The row that shows the entry with `id`; -1 when none does.
    int rowOf(const platform::Uuid& id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

private:
    bool accepts(int sourceRow) const;
    // The source rows that `needle` finds; unless `fromScratch`, looking only through the rows found now when
    // `needle` holds the current search.
    std::vector<int> found(const QString& needle, bool fromScratch) const;
    // The source rows a search for `needle` looks through: the rows shown when `needle` holds their search.
    std::vector<int> candidates(const QString& needle) const;
    // Shows `rows`, the rows found for `needle`, in one reset, remembering the rows shown before.
    void show(const QString& needle, std::vector<int> rows);
    // Looks for the pending search on a thread of its own through the rows that may hold it; the rows come
    // back to finish() unless a newer look started first.
    void lookInBackground();
    void finish(std::uint64_t look, std::vector<int> rows);
    // Starts the pending search over after a change of the history, on the rows as they are now.
    void lookAgain();
    void sourceChanged(int first, int last);
    void sourceInserted(int first, int last);
    void sourceAboutToBeRemoved(int first, int last);
    void sourceRemoved(int first, int last);

    HistoryModel& history_;
    QString search_;
    QString needle_;        // the search of the rows shown, as compared
    std::vector<int> rows_; // the source rows found, ascending
    // Earlier searches of the same history, by needle; forgotten when the history changes.
    std::map<QString, std::vector<int>> earlier_;
    bool searching_ = false;
    QString pending_;        // the needle looked for in the background while searching_
    std::uint64_t look_ = 0; // counts the looks started: a look's rows are shown only if it is the last
    std::jthread looking_;   // last, so that it is stopped and joined before the rest goes
};

} // namespace vellorquin::ui
