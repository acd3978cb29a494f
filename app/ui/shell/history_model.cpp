#include "app/ui/shell/history_model.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <QLocale>
#include <QMetaObject>
#include <algorithm>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vellorquin::ui {
namespace {

// Text compared without regard to letter case under the user's locale; canonically equal spellings of one
// accented letter compare equal, a letter with and without its accent do not.
QString folded(const QString& text) {
    return QLocale().toLower(text.normalized(QString::NormalizationForm_C));
}

// The capitals of Latin-1 (A to Z, À to Þ), each 0x20 before its small letter.
bool isLatin1Capital(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// Whether the user's locale lowers each capital of Latin-1 to its small letter alone, as most do (Turkish
// lowers I to a dotless ı, Lithuanian Ì to i with two marks).
bool lowersLatin1LetterByLetter() {
    static const auto [capitals, small] = [] {
        QString upper, lower;
        for (char16_t c = 0; c < 0x100; ++c)
            if (isLatin1Capital(c)) {
                upper += QChar(c);
                lower += QChar(static_cast<char16_t>(c + 0x20));
            }
        return std::pair(upper, lower);
    }();
    return QLocale().toLower(capitals) == small;
}

// A piece of UTF-8 text folded. Text of Latin-1 alone, most of a transcript, is its own normal form and,
// where the locale lowers it letter by letter, is folded so here: several times quicker than through Unicode.
QString foldedPiece(std::string_view text, bool latin1LetterByLetter) {
    if (latin1LetterByLetter) {
        QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(result.data());
        qsizetype length = 0;
        std::size_t at = 0;
        for (; at < text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            char16_t c = byte;
            if (byte >= 0x80) { // C2 and C3 lead the two bytes of U+0080 to U+00FF
                if ((byte != 0xC2 && byte != 0xC3) || at + 1 == text.size() ||
                    (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80)
                    break;
                c = static_cast<char16_t>(((byte & 0x1F) << 6) |
                                          (static_cast<unsigned char>(text[++at]) & 0x3F));
            }
            out[length++] = isLatin1Capital(c) ? static_cast<char16_t>(c + 0x20) : c;
        }
        if (at == text.size()) {
            result.truncate(length);
            return result;
        }
    }
    return folded(platform::qtText(text));
}

// Whether the folded `text` contains the folded `needle`. A long text (a meeting's transcript) is folded a
// piece at a time, each twice as long as the one before and ending before a space or line break, so that a
// match near its start ends the search early and a search through all of it folds it in few pieces; a word is
// never cut, so the pieces fold as the whole text does, and the end of the piece before is kept in front of
// the next one for a match that spans them. A stop asked for between pieces ends it early with false.
bool contains(const std::string& text, const QString& needle, const std::stop_token& stop) {
    constexpr std::size_t kFirstPiece = 512, kLongestPiece = 64 * 1024; // bytes
    const bool latin1LetterByLetter = lowersLatin1LetterByLetter();
    if (text.size() <= 2 * kFirstPiece)
        return foldedPiece(text, latin1LetterByLetter).contains(needle);
    QString kept; // the end of the piece before: one character less than the needle
    std::size_t piece = kFirstPiece;
    for (std::size_t start = 0; start < text.size() && !stop.stop_requested();
         piece = std::min(2 * piece, kLongestPiece)) {
        std::size_t end = std::min(text.size(), start + piece);
        // A space or line break is a byte of ASCII, never inside a letter.
        while (end < text.size() && text[end] != ' ' && text[end] != '\n')
            ++end;
        const QString shown =
            kept + foldedPiece(std::string_view(text).substr(start, end - start), latin1LetterByLetter);
        if (shown.contains(needle))
            return true;
        kept = shown.right(std::max<qsizetype>(0, needle.size() - 1));
        start = end;
    }
    return false;
}

bool matchesFolded(const Transcript& entry, const QString& needle, HistoryKind kind,
                   const std::stop_token& stop = {}) {
    if (needle.isEmpty())
        return true;
    // A meeting: the raw text first, the final text too when notes replaced it; never the title.
    if (kind == HistoryKind::meetings)
        return contains(entry.raw, needle, stop) ||
               (entry.text != entry.raw && contains(entry.text, needle, stop));
    return contains(entry.text, needle, stop) || contains(entry.raw, needle, stop) ||
           contains(entry.title, needle, stop);
}

// Whether a row still shows `entry`: the same shared entry always does; an equal entry made anew (an edit
// that changed nothing) does too, and the row takes it over, so that the next look compares pointers again.
template <class Row> bool holds(Row& row, const TranscriptHistory::Entry& entry) {
    if (row.entry == entry)
        return true;
    if (!(*row.entry == *entry))
        return false;
    row.entry = entry;
    return true;
}

// Whether the entries of `history` that `listed` holds true of, in order, are exactly the entries of `rows`;
// compares pointers, and texts only of entries that were replaced.
template <class Row, class Listed>
bool sameEntries(const TranscriptHistory& history, const std::vector<Row>& rows, Listed listed) {
    std::size_t row = 0;
    for (auto entry = history.begin(); entry != history.end(); ++entry) {
        if (!listed(*entry))
            continue;
        if (row == rows.size() || !holds(*rows[row], entry.entry()))
            return false;
        ++row;
    }
    return row == rows.size();
}

// The text a search looks in for a dictation (see HistoryModel::Row). Safe on any thread: it reads only the
// entry, which never changes.
QString searchTextOf(const Transcript& entry) {
    QString searchText = folded(platform::qtText(entry.text));
    const auto add = [&](const std::string& field) {
        if (field == entry.text)
            return;
        const QString more = folded(platform::qtText(field));
        if (searchText.contains(more)) // what is found in it is found in the text already
            return;
        searchText += QChar(0);
        searchText += more;
    };
    add(entry.raw);
    add(entry.title);
    return searchText;
}

} // namespace

bool historyEntryMatches(const Transcript& entry, const QString& search, HistoryKind kind) {
    return matchesFolded(entry, folded(search), kind);
}

struct HistoryModel::Folding {
    std::vector<TranscriptHistory::Entry> entries; // shared with the rows, read only
    std::vector<QString> texts;                    // the thread's, until it has ended
    std::size_t folded = 0;                        // how many texts the thread made before it ended
    std::jthread thread;                           // last: stopped and joined before the rest goes
};

std::unique_ptr<HistoryModel::Row> HistoryModel::row(TranscriptHistory::Entry entry) const {
    return std::make_unique<Row>(Row{std::move(entry), std::nullopt});
}

std::vector<std::unique_ptr<HistoryModel::Row>> HistoryModel::rowsOf(const TranscriptHistory& history) const {
    // The entries are shared with the store's history, never copied.
    std::vector<std::unique_ptr<Row>> rows;
    rows.reserve(static_cast<std::size_t>(std::count_if(
        history.begin(), history.end(), [this](const Transcript& entry) { return lists(entry); })));
    for (auto entry = history.begin(); entry != history.end(); ++entry)
        if (lists(*entry))
            rows.push_back(row(entry.entry()));
    return rows;
}

HistoryModel::HistoryModel(AppStore& store, QObject* parent)
    : HistoryModel(store, HistoryKind::dictations, parent) {}

HistoryModel::HistoryModel(AppStore& store, HistoryKind kind, QObject* parent)
    : QAbstractListModel(parent), store_(store), kind_(kind), revision_(store.libraryRevision()),
      seen_(store.library().history), rows_(rowsOf(seen_)) {
    new StoreObserver(
        store_, [this] { sync(); }, this);
    startFolding();
}

HistoryModel::~HistoryModel() = default;

void HistoryModel::startFolding() {
    if (kind_ == HistoryKind::meetings)
        return;
    auto folding = std::make_unique<Folding>();
    for (const auto& row : rows_)
        if (!row->searchText)
            folding->entries.push_back(row->entry);
    if (folding->entries.empty())
        return;
    folding->texts.resize(folding->entries.size());
    try {
        folding->thread = std::jthread([&fold = *folding](std::stop_token stop) {
            std::size_t at = 0;
            for (; at < fold.entries.size() && !stop.stop_requested(); ++at)
                fold.texts[at] = searchTextOf(*fold.entries[at]);
            fold.folded = at;
        });
    } catch (const std::system_error&) {
        return; // no thread to be had: each text is folded when a search first needs it
    }
    folding_ = std::move(folding);
}

void HistoryModel::prepareSearch() const {
    if (!folding_)
        return;
    const std::unique_ptr<Folding> fold = std::move(folding_);
    fold->thread.join();
    // The rows are most often still those the fold began with, in the same order: they are matched in one
    // walk; once one is not, through the entries folded.
    std::size_t next = 0;
    std::unordered_map<const Transcript*, std::size_t> folded;
    for (const auto& row : rows_) {
        if (row->searchText)
            continue;
        if (folded.empty() && next < fold->folded && fold->entries[next] == row->entry) {
            row->searchText = fold->texts[next++];
            continue;
        }
        if (folded.empty())
            for (std::size_t at = 0; at < fold->folded; ++at)
                folded.emplace(fold->entries[at].get(), at);
        if (const auto found = folded.find(row->entry.get()); found != folded.end())
            row->searchText = fold->texts[found->second];
    }
}

bool HistoryModel::rowMatches(int row, const QString& needle) const {
    if (needle.isEmpty())
        return true;
    const Row& shown = *rows_.at(static_cast<std::size_t>(row));
    // A meeting's texts are folded as they are looked at, and a search holding U+0000 cannot be looked for
    // across the search text's separators: in both cases the entry's fields are compared one by one.
    if (kind_ == HistoryKind::meetings || needle.contains(QChar(0)))
        return matchesFolded(*shown.entry, needle, kind_);
    if (!shown.searchText)
        shown.searchText = searchTextOf(*shown.entry);
    return shown.searchText->contains(needle);
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return platform::qtText(entry(index.row()).title);
}

void HistoryModel::reset(const TranscriptHistory& history) {
    folding_.reset();
    beginResetModel();
    rows_ = rowsOf(history);
    endResetModel();
    startFolding();
}

void HistoryModel::sync() {
    // Most changes of the store leave the library alone, and most changes of the library leave the history
    // so.
    if (store_.libraryRevision() == revision_)
        return;
    revision_ = store_.libraryRevision();
    const TranscriptHistory& history = store_.library().history;
    if (!followChangedPart(history))
        followWhole(history);
    seen_ = history;
}

bool HistoryModel::followChangedPart(const TranscriptHistory& history) {
    // What changed lies between the entries both histories still share at their start and at their end, found
    // by the runs they share: a dictation at the top touches a few entries, not the whole history.
    const std::size_t prefix = TranscriptHistory::sharedPrefix(seen_, history);
    const std::size_t suffix =
        TranscriptHistory::sharedSuffix(seen_, history, std::min(seen_.size(), history.size()) - prefix);
    std::size_t rowsBefore = 0;
    for (auto entry = history.begin(); entry != history.begin() + static_cast<std::ptrdiff_t>(prefix);
         ++entry)
        rowsBefore += lists(*entry) ? 1 : 0;
    const auto listed = [this](const TranscriptHistory& from, std::size_t first, std::size_t last) {
        std::vector<TranscriptHistory::Entry> found;
        for (std::size_t at = first; at < last; ++at)
            if (lists(from[at]))
                found.push_back(from.shared(at));
        return found;
    };
    const std::vector<TranscriptHistory::Entry> gone = listed(seen_, prefix, seen_.size() - suffix);
    const std::vector<TranscriptHistory::Entry> came = listed(history, prefix, history.size() - suffix);
    if (rowsBefore + gone.size() > rows_.size())
        return false;
    for (std::size_t at = 0; at < gone.size(); ++at)
        if (rows_[rowsBefore + at]->entry->id != gone[at]->id)
            return false; // rows that do not follow the history seen: read it whole
    const int first = static_cast<int>(rowsBefore);
    if (!gone.empty() && !came.empty()) {
        if (gone.size() != came.size())
            return false;
        for (std::size_t at = 0; at < gone.size(); ++at)
            if (gone[at]->id != came[at]->id)
                return false;
        for (std::size_t at = 0; at < came.size(); ++at)
            if (!holds(*rows_[rowsBefore + at], came[at])) {
                rows_[rowsBefore + at] = row(came[at]);
                Q_EMIT dataChanged(index(first + static_cast<int>(at)), index(first + static_cast<int>(at)));
            }
        return true;
    }
    if (!gone.empty()) {
        beginRemoveRows({}, first, first + static_cast<int>(gone.size()) - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + first + static_cast<std::ptrdiff_t>(gone.size()));
        endRemoveRows();
    }
    if (!came.empty()) {
        std::vector<std::unique_ptr<Row>> made;
        made.reserve(came.size());
        for (const TranscriptHistory::Entry& entry : came)
            made.push_back(row(entry));
        beginInsertRows({}, first, first + static_cast<int>(came.size()) - 1);
        rows_.insert(rows_.begin() + first, std::make_move_iterator(made.begin()),
                     std::make_move_iterator(made.end()));
        endInsertRows();
    }
    return true;
}

void HistoryModel::followWhole(const TranscriptHistory& history) {
    if (sameEntries(history, rows_, [this](const Transcript& entry) { return lists(entry); }))
        return;
    // The store's entries of the kind, read where they are; rows take over the shared entries that are new or
    // edited.
    std::vector<const TranscriptHistory::Entry*> next;
    next.reserve(rows_.size() + 1);
    for (auto entry = history.begin(); entry != history.end(); ++entry)
        if (lists(*entry))
            next.push_back(&entry.entry());
    if (syncOneRun(next))
        return;
    std::unordered_map<platform::Uuid, std::size_t> nextRow;
    nextRow.reserve(next.size());
    for (std::size_t at = 0; at < next.size(); ++at)
        if (!nextRow.emplace((*next[at])->id, at).second)
            return reset(history); // an id listed twice: rows cannot be told apart

    // Entries gone, removed in runs from the bottom up.
    const auto gone = [&](std::size_t at) { return !nextRow.contains(rows_[at]->entry->id); };
    for (std::size_t end = rows_.size(); end > 0;) {
        if (!gone(end - 1)) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && gone(first - 1))
            --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }

    // The entries kept must still be in their order; a reordered history is shown anew.
    std::size_t kept = 0;
    for (const TranscriptHistory::Entry* entry : next)
        if (kept < rows_.size() && rows_[kept]->entry->id == (*entry)->id)
            ++kept;
    if (kept != rows_.size())
        return reset(history);

    // New entries inserted in runs where they stand; entries kept are changed in place when edited.
    for (std::size_t at = 0; at < next.size();) {
        if (at < rows_.size() && rows_[at]->entry->id == (*next[at])->id) {
            if (!holds(*rows_[at], *next[at])) {
                rows_[at] = row(*next[at]);
                Q_EMIT dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
            }
            ++at;
            continue;
        }
        const std::size_t end = at < rows_.size() ? nextRow.at(rows_[at]->entry->id) : next.size();
        std::vector<std::unique_ptr<Row>> added;
        added.reserve(end - at);
        for (std::size_t i = at; i < end; ++i)
            added.push_back(row(*next[i]));
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(end - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        endInsertRows();
        at = end;
    }
}

bool HistoryModel::syncOneRun(const std::vector<const TranscriptHistory::Entry*>& next) {
    // The entries alike at both ends, by id: between them, rows were only added or only deleted, or not.
    std::size_t first = 0;
    while (first < rows_.size() && first < next.size() && rows_[first]->entry->id == (*next[first])->id)
        ++first;
    std::size_t last = 0;
    while (last < rows_.size() - first && last < next.size() - first &&
           rows_[rows_.size() - 1 - last]->entry->id == (*next[next.size() - 1 - last])->id)
        ++last;
    const std::size_t gone = rows_.size() - first - last;
    const std::size_t added = next.size() - first - last;
    if (gone > 0 && added > 0)
        return false;
    if (gone > 0) {
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + gone - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(first + gone));
        endRemoveRows();
    }
    if (added > 0) {
        std::vector<std::unique_ptr<Row>> made;
        made.reserve(added);
        for (std::size_t at = first; at < first + added; ++at)
            made.push_back(row(*next[at]));
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + added - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                     std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        endInsertRows();
    }
    for (std::size_t at = 0; at < next.size(); ++at) // entries kept may have been edited as well
        if (!holds(*rows_[at], *next[at])) {
            rows_[at] = row(*next[at]);
            Q_EMIT dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
        }
    return true;
}

HistorySearch::HistorySearch(HistoryModel& history, QObject* parent)
    : QAbstractProxyModel(parent), history_(history) {
    setSourceModel(&history);
    rows_ = found(needle_, true);
    connect(&history, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                sourceChanged(first.row(), last.row());
                lookAgain();
            });
    connect(&history, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                sourceInserted(first, last);
                lookAgain();
            });
    connect(&history, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { sourceAboutToBeRemoved(first, last); });
    connect(&history, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                sourceRemoved(first, last);
                lookAgain();
            });
    connect(&history, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        earlier_.clear();
        beginResetModel();
    });
    connect(&history, &QAbstractItemModel::modelReset, this, [this] {
        rows_ = found(needle_, true);
        endResetModel();
        lookAgain();
    });
}

bool HistorySearch::accepts(int sourceRow) const {
    return history_.rowMatches(sourceRow, needle_);
}

std::vector<int> HistorySearch::found(const QString& needle, bool fromScratch) const {
    std::vector<int> result;
    const auto& rows = history_.rows_;
    if (needle.isEmpty()) {
        result.resize(rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row)
            result[row] = static_cast<int>(row);
        return result;
    }
    history_.prepareSearch();
    // A longer search that holds the last one finds only rows the last one found.
    const bool narrower = !fromScratch && !needle_.isEmpty() && needle.contains(needle_);
    const auto check = [&](int row) {
        if (history_.rowMatches(row, needle))
            result.push_back(row);
    };
    if (narrower)
        for (int row : rows_)
            check(row);
    else
        for (std::size_t row = 0; row < rows.size(); ++row)
            check(static_cast<int>(row));
    return result;
}

void HistorySearch::setSearch(const QString& search) {
    if (search == search_)
        return;
    search_ = search;
    const QString needle = folded(search);
    if (searching_ && needle == pending_) // the same search in other letter case
        return;
    if (searching_) {
        looking_ = {}; // the look for the search before is stopped and its rows never shown
        searching_ = false;
    }
    if (needle == needle_) // a search erased back to the one shown
        return;
    if (const auto known = earlier_.find(needle); known != earlier_.end())
        return show(needle, known->second);
    if (history_.kind() == HistoryKind::meetings && !needle.isEmpty()) {
        // Folding runs at a few hundred megabytes a second: a quarter of one is folded at once. A final text
        // is counted even where it is the raw text, which a search looks through once: comparing them costs
        // as much as folding.
        constexpr std::size_t kFoldedAtOnce = 256 * 1024; // bytes of meeting text
        std::size_t bytes = 0;
        for (int row : candidates(needle)) {
            bytes += history_.entry(row).raw.size() + history_.entry(row).text.size();
            if (bytes > kFoldedAtOnce)
                break;
        }
        if (bytes > kFoldedAtOnce) {
            pending_ = needle;
            searching_ = true;
            return lookInBackground();
        }
    }
    show(needle, found(needle, false));
}

std::vector<int> HistorySearch::candidates(const QString& needle) const {
    if (!needle_.isEmpty() && needle.contains(needle_))
        return rows_;
    std::vector<int> all(history_.rows_.size());
    for (std::size_t row = 0; row < all.size(); ++row)
        all[row] = static_cast<int>(row);
    return all;
}

void HistorySearch::show(const QString& needle, std::vector<int> rows) {
    constexpr std::size_t kRemembered = 64; // a few words typed and erased
    if (earlier_.size() >= kRemembered)
        earlier_.clear();
    beginResetModel();
    earlier_[needle_] = std::move(rows_);
    rows_ = std::move(rows);
    needle_ = needle;
    endResetModel();
}

void HistorySearch::lookInBackground() {
    // The entries are shared and never change, so the thread reads them while the history moves on.
    std::vector<std::pair<int, TranscriptHistory::Entry>> entries;
    for (int row : candidates(pending_))
        entries.emplace_back(row, history_.rows_[static_cast<std::size_t>(row)]->entry);
    const std::uint64_t look = ++look_;
    looking_ = std::jthread([this, look, needle = pending_, kind = history_.kind(),
                             entries = std::move(entries)](std::stop_token stop) {
        std::vector<int> rows;
        for (const auto& [row, entry] : entries) {
            if (stop.stop_requested())
                return;
            if (matchesFolded(*entry, needle, kind, stop))
                rows.push_back(row);
        }
        if (stop.stop_requested())
            return; // the rows may lack entries whose look was cut short
        QMetaObject::invokeMethod(
            this, [this, look, rows = std::move(rows)]() mutable { finish(look, std::move(rows)); },
            Qt::QueuedConnection);
    });
}

void HistorySearch::finish(std::uint64_t look, std::vector<int> rows) {
    if (!searching_ || look != look_)
        return; // a newer search or a change of the history started a look of its own
    looking_ = {};
    searching_ = false;
    show(pending_, std::move(rows));
}

void HistorySearch::lookAgain() {
    if (!searching_)
        return;
    looking_ = {};
    lookInBackground();
}

HistorySearch::~HistorySearch() = default;

const Transcript& HistorySearch::entry(int row) const {
    return history_.entry(rows_.at(static_cast<std::size_t>(row)));
}

int HistorySearch::rowOf(const platform::Uuid& id) const {
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (history_.entry(rows_[row]).id == id)
            return static_cast<int>(row);
    return -1;
}

QModelIndex HistorySearch::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= rowCount())
        return {};
    return createIndex(row, column);
}

QModelIndex HistorySearch::parent(const QModelIndex&) const {
    return {};
}

int HistorySearch::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistorySearch::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QModelIndex HistorySearch::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || proxyIndex.row() >= rowCount())
        return {};
    return history_.index(rows_[static_cast<std::size_t>(proxyIndex.row())]);
}

QModelIndex HistorySearch::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid())
        return {};
    const auto found = std::lower_bound(rows_.begin(), rows_.end(), sourceIndex.row());
    if (found == rows_.end() || *found != sourceIndex.row())
        return {};
    return index(static_cast<int>(found - rows_.begin()), 0);
}

void HistorySearch::sourceChanged(int first, int last) {
    earlier_.clear();
    for (int source = first; source <= last; ++source) {
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), source);
        const int row = static_cast<int>(at - rows_.begin());
        const bool shown = at != rows_.end() && *at == source;
        const bool accepted = accepts(source);
        if (shown && accepted) {
            Q_EMIT dataChanged(index(row, 0), index(row, 0));
        } else if (shown) {
            beginRemoveRows({}, row, row);
            rows_.erase(at);
            endRemoveRows();
        } else if (accepted) {
            beginInsertRows({}, row, row);
            rows_.insert(at, source);
            endInsertRows();
        }
    }
}

void HistorySearch::sourceInserted(int first, int last) {
    earlier_.clear();
    const int count = last - first + 1;
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), first);
    for (auto later = at; later != rows_.end(); ++later)
        *later += count;
    std::vector<int> added;
    for (int source = first; source <= last; ++source)
        if (accepts(source))
            added.push_back(source);
    if (added.empty())
        return;
    const int row = static_cast<int>(at - rows_.begin());
    beginInsertRows({}, row, row + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.begin() + row, added.begin(), added.end());
    endInsertRows();
}

void HistorySearch::sourceAboutToBeRemoved(int first, int last) {
    earlier_.clear();
    const auto from = std::lower_bound(rows_.begin(), rows_.end(), first);
    const auto to = std::upper_bound(from, rows_.end(), last);
    if (from == to)
        return;
    const int row = static_cast<int>(from - rows_.begin());
    beginRemoveRows({}, row, row + static_cast<int>(to - from) - 1);
    rows_.erase(from, to);
    endRemoveRows();
}

void HistorySearch::sourceRemoved(int first, int last) {
    const int count = last - first + 1;
    for (auto later = std::lower_bound(rows_.begin(), rows_.end(), first); later != rows_.end(); ++later)
        *later -= count;
}

} // namespace vellorquin::ui
