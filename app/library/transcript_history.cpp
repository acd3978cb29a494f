#include "app/library/transcript_history.h"

#include <algorithm>
#include <stdexcept>

namespace vellorquin {
namespace {

TranscriptHistory::Entry checked(TranscriptHistory::Entry entry) {
    if (!entry)
        throw std::invalid_argument("A history entry cannot be null.");
    return entry;
}

} // namespace

TranscriptHistory::TranscriptHistory(std::initializer_list<Transcript> entries) {
    Chunk made;
    made.reserve(entries.size());
    for (const Transcript& entry : entries)
        made.push_back(std::make_shared<const Transcript>(entry));
    rebuild(std::move(made));
}

TranscriptHistory::TranscriptHistory(std::vector<Transcript> entries) {
    Chunk made;
    made.reserve(entries.size());
    for (Transcript& entry : entries)
        made.push_back(std::make_shared<const Transcript>(std::move(entry)));
    rebuild(std::move(made));
}

TranscriptHistory::TranscriptHistory(std::vector<Entry> entries) {
    if (std::ranges::find(entries, nullptr) != entries.end())
        throw std::invalid_argument("A history entry cannot be null.");
    rebuild(std::move(entries));
}

const Transcript& TranscriptHistory::at(std::size_t index) const {
    if (index >= size_)
        throw std::out_of_range("No history entry at index " + std::to_string(index) + " of " +
                                std::to_string(size_) + ".");
    return (*this)[index];
}

const TranscriptHistory::Entry& TranscriptHistory::entryAt(std::size_t index, std::size_t& chunk) const {
    const auto holds = [&](std::size_t at) {
        return at < chunks_.size() && index >= starts_[at] && index - starts_[at] < chunks_[at]->size();
    };
    if (!holds(chunk)) {
        if (holds(chunk + 1))
            ++chunk; // the common step of a walk through the history
        else
            chunk = chunkOf(index);
    }
    return (*chunks_[chunk])[index - starts_[chunk]];
}

std::size_t TranscriptHistory::chunkOf(std::size_t index) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
    return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin()) - 1;
}

void TranscriptHistory::splice(std::size_t first, std::size_t last, Chunk entries) {
    std::vector<SharedChunk> made;
    if (entries.size() <= 2 * kChunkSize) {
        if (!entries.empty())
            made.push_back(std::make_shared<const Chunk>(std::move(entries)));
    } else {
        // Runs of equal length near kChunkSize.
        const std::size_t count = (entries.size() + kChunkSize - 1) / kChunkSize;
        for (std::size_t piece = 0, from = 0; piece < count; ++piece) {
            const std::size_t to = entries.size() * (piece + 1) / count;
            made.push_back(std::make_shared<const Chunk>(
                std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(from)),
                std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(to))));
            from = to;
        }
    }
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(first),
                  chunks_.begin() + static_cast<std::ptrdiff_t>(last));
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(first),
                   std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    recount(first);
}

void TranscriptHistory::recount(std::size_t from) {
    starts_.resize(chunks_.size());
    for (std::size_t chunk = from; chunk < chunks_.size(); ++chunk)
        starts_[chunk] = chunk == 0 ? 0 : starts_[chunk - 1] + chunks_[chunk - 1]->size();
    size_ = chunks_.empty() ? 0 : starts_.back() + chunks_.back()->size();
    // Many runs left small by removals are made anew, so that finding an entry stays quick.
    if (chunks_.size() > 4 && chunks_.size() > 2 * (size_ / kChunkSize + 1)) {
        Chunk all;
        all.reserve(size_);
        for (const SharedChunk& chunk : chunks_)
            all.insert(all.end(), chunk->begin(), chunk->end());
        rebuild(std::move(all));
    }
}

void TranscriptHistory::rebuild(Chunk entries) {
    chunks_.clear();
    splice(0, 0, std::move(entries));
}

void TranscriptHistory::clear() {
    chunks_.clear();
    starts_.clear();
    size_ = 0;
}

void TranscriptHistory::push_back(Transcript entry) {
    insert(end(), std::make_shared<const Transcript>(std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Transcript entry) {
    return insert(position, std::make_shared<const Transcript>(std::move(entry)));
}

TranscriptHistory::const_iterator TranscriptHistory::insert(const_iterator position, Entry entry) {
    const std::size_t index = position.index_;
    if (index > size_)
        throw std::out_of_range("No place in the history at index " + std::to_string(index) + ".");
    if (chunks_.empty()) {
        splice(0, 0, Chunk{checked(std::move(entry))});
        return begin();
    }
    const std::size_t chunk = chunkOf(index);
    Chunk changed = *chunks_[chunk];
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(index - starts_[chunk]),
                   checked(std::move(entry)));
    splice(chunk, chunk + 1, std::move(changed));
    return const_iterator(this, index);
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator position) {
    return erase(position, position + 1);
}

TranscriptHistory::const_iterator TranscriptHistory::erase(const_iterator first, const_iterator last) {
    const std::size_t from = first.index_, to = last.index_;
    if (from > to || to > size_)
        throw std::out_of_range("No history entries from index " + std::to_string(from) + " to " +
                                std::to_string(to) + ".");
    if (from == to)
        return const_iterator(this, from);
    const std::size_t firstChunk = chunkOf(from), lastChunk = chunkOf(to - 1);
    // What stays of the first and the last run; the runs between them go whole.
    const Chunk& head = *chunks_[firstChunk];
    const Chunk& tail = *chunks_[lastChunk];
    Chunk kept(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(from - starts_[firstChunk]));
    kept.insert(kept.end(), tail.begin() + static_cast<std::ptrdiff_t>(to - starts_[lastChunk]), tail.end());
    splice(firstChunk, lastChunk + 1, std::move(kept));
    return const_iterator(this, from);
}

void TranscriptHistory::replace(std::size_t index, Transcript entry) {
    replace(index, std::make_shared<const Transcript>(std::move(entry)));
}

void TranscriptHistory::replace(std::size_t index, Entry entry) {
    if (index >= size_)
        throw std::out_of_range("No history entry at index " + std::to_string(index) + " of " +
                                std::to_string(size_) + ".");
    const std::size_t chunk = chunkOf(index);
    auto changed = std::make_shared<Chunk>(*chunks_[chunk]);
    (*changed)[index - starts_[chunk]] = checked(std::move(entry));
    chunks_[chunk] = std::move(changed);
}

void TranscriptHistory::removeMarked(const std::vector<bool>& removed) {
    std::vector<SharedChunk> kept;
    kept.reserve(chunks_.size());
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
        const Chunk& entries = *chunks_[chunk];
        const auto first = removed.begin() + static_cast<std::ptrdiff_t>(starts_[chunk]);
        const auto last = first + static_cast<std::ptrdiff_t>(entries.size());
        if (std::find(first, last, true) == last) {
            kept.push_back(chunks_[chunk]); // untouched: still shared
            continue;
        }
        Chunk left;
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (!first[static_cast<std::ptrdiff_t>(at)])
                left.push_back(entries[at]);
        if (!left.empty())
            kept.push_back(std::make_shared<const Chunk>(std::move(left)));
    }
    chunks_ = std::move(kept);
    recount(0);
}

TranscriptHistory TranscriptHistory::fromJson(const platform::Json& json, std::string_view path) {
    return TranscriptHistory(platform::decodeJson<std::vector<Transcript>>(json, path));
}

platform::Json TranscriptHistory::toJson() const {
    platform::Json out = platform::Json::array();
    for (const Transcript& entry : *this)
        out.push_back(entry.toJson());
    return out;
}

std::size_t TranscriptHistory::sharedPrefix(const TranscriptHistory& a, const TranscriptHistory& b) {
    const std::size_t limit = std::min(a.size_, b.size_);
    std::size_t chunkA = 0, chunkB = 0, index = 0;
    while (index < limit) {
        const Entry& x = a.entryAt(index, chunkA);
        const Entry& y = b.entryAt(index, chunkB);
        const std::size_t length = a.chunks_[chunkA]->size();
        if (a.starts_[chunkA] == index && b.starts_[chunkB] == index &&
            a.chunks_[chunkA] == b.chunks_[chunkB] && index + length <= limit) {
            index += length;
            continue;
        }
        if (x != y)
            break;
        ++index;
    }
    return index;
}

std::size_t TranscriptHistory::sharedSuffix(const TranscriptHistory& a, const TranscriptHistory& b,
                                            std::size_t limit) {
    limit = std::min({limit, a.size_, b.size_});
    std::size_t chunkA = a.chunks_.empty() ? 0 : a.chunks_.size() - 1,
                chunkB = b.chunks_.empty() ? 0 : b.chunks_.size() - 1;
    std::size_t count = 0;
    while (count < limit) {
        const std::size_t atA = a.size_ - 1 - count, atB = b.size_ - 1 - count;
        const Entry& x = a.entryAt(atA, chunkA);
        const Entry& y = b.entryAt(atB, chunkB);
        const std::size_t length = a.chunks_[chunkA]->size();
        if (atA == a.starts_[chunkA] + length - 1 &&
            atB == b.starts_[chunkB] + b.chunks_[chunkB]->size() - 1 &&
            a.chunks_[chunkA] == b.chunks_[chunkB] && count + length <= limit) {
            count += length;
            continue;
        }
        if (x != y)
            break;
        ++count;
    }
    return count;
}

bool operator==(const TranscriptHistory& a, const TranscriptHistory& b) {
    if (a.size_ != b.size_)
        return false;
    std::size_t chunkA = 0, chunkB = 0;
    for (std::size_t index = 0; index < a.size_;) {
        const TranscriptHistory::Entry& x = a.entryAt(index, chunkA);
        const TranscriptHistory::Entry& y = b.entryAt(index, chunkB);
        // A run both share from the same place on is equal without a look at its entries.
        if (a.starts_[chunkA] == index && b.starts_[chunkB] == index &&
            a.chunks_[chunkA] == b.chunks_[chunkB]) {
            index += a.chunks_[chunkA]->size();
            continue;
        }
        if (x != y && !(*x == *y))
            return false;
        ++index;
    }
    return true;
}

} // namespace vellorquin
