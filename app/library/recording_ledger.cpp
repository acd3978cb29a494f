#include "app/library/recording_ledger.h"

#include "platform/file_removal.h"
#include "platform/file_status.h"
#include "platform/private_files.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellorquin {

RecordingLedger::RecordingLedger(RecordingStorage& storage)
    : storage_(storage), leaving_(storage.state().removing) {
    for (const auto& [place, capture] : storage.state().entering) {
        Arrival arrival;
        if (capture)
            arrival.capture = *capture;
        arrivals_.emplace(place, std::move(arrival));
    }
}

void RecordingLedger::enter(const std::string& place, Arrival arrival) {
    arrivals_[place] = std::move(arrival);
    save();
}

void RecordingLedger::done(const std::string& place) {
    if (arrivals_.erase(place) > 0)
        save();
}

RecordingLedger::Arrival* RecordingLedger::arrival(const std::string& place) {
    const auto found = arrivals_.find(place);
    return found == arrivals_.end() ? nullptr : &found->second;
}

const RecordingLedger::Arrival* RecordingLedger::arrival(const std::string& place) const {
    const auto found = arrivals_.find(place);
    return found == arrivals_.end() ? nullptr : &found->second;
}

std::filesystem::path RecordingLedger::fileOf(const std::filesystem::path& place) const {
    const Arrival* arriving = arrival(place.string());
    if (arriving != nullptr && arriving->capture && !arriving->moved)
        return *arriving->capture;
    return place;
}

void RecordingLedger::leave(const std::map<std::string, Removal>& files) {
    bool changed = false;
    for (const auto& [file, removal] : files) {
        const auto [listed, added] = leaving_.try_emplace(file, removal);
        if (added) {
            changed = true;
            continue;
        }
        Removal& known = listed->second;
        if (removal.capture && known.capture != removal.capture) {
            known.capture = removal.capture;
            changed = true;
        }
        if (!removal.entries)
            continue;
        if (!known.entries) {
            known.entries.emplace();
            changed = true;
        }
        for (const platform::Uuid& entry : *removal.entries)
            if (std::ranges::find(*known.entries, entry) == known.entries->end()) {
                known.entries->push_back(entry);
                changed = true;
            }
    }
    if (changed)
        save();
}

bool RecordingLedger::isLeaving(const std::filesystem::path& file) const {
    if (leaving_.contains(file.string()))
        return true;
    return std::ranges::any_of(leaving_, [&file](const auto& listed) {
        return listed.second.capture && std::filesystem::path(*listed.second.capture) == file;
    });
}

void RecordingLedger::saved(const TranscriptHistory& written, const TranscriptHistory& latest,
                            const TranscriptHistory& shown) {
    // Most saves find nothing to do: a long history is looked through only when something waits for one.
    if (leaving_.empty() &&
        std::ranges::none_of(arrivals_, [](const auto& arriving) { return !arriving.second.saved; }))
        return;
    // The listed paths a history refers to.
    const auto referencedIn = [this](const TranscriptHistory& history) {
        std::unordered_set<std::string> referenced;
        for (const Transcript& entry : history)
            if (entry.audioPath &&
                (arrivals_.contains(*entry.audioPath) || leaving_.contains(*entry.audioPath)))
                referenced.insert(*entry.audioPath);
        return referenced;
    };
    const std::unordered_set<std::string> onDisk = referencedIn(written);
    for (auto& [place, arriving] : arrivals_)
        if (onDisk.contains(place))
            arriving.saved = true;
    if (leaving_.empty())
        return;
    const std::unordered_set<std::string> inLatest = referencedIn(latest);
    const std::unordered_set<std::string> inShown = referencedIn(shown);
    bool changed = false;
    for (auto listed = leaving_.begin(); listed != leaving_.end();) {
        const std::string& file = listed->first;
        if (onDisk.contains(file) && inLatest.contains(file)) {
            // The save that was to drop it never did, or an entry refers to it again.
            listed = leaving_.erase(listed);
            changed = true;
            continue;
        }
        if (onDisk.contains(file) || inLatest.contains(file) || inShown.contains(file)) {
            ++listed; // a later save decides
            continue;
        }
        std::optional<std::filesystem::path> capture;
        if (listed->second.capture)
            capture = *listed->second.capture;
        if (const auto arriving = arrivals_.find(file); arriving != arrivals_.end()) {
            if (arriving->second.moving) {
                ++listed; // the end of its move decides
                continue;
            }
            if (arriving->second.capture)
                capture = arriving->second.capture;
            arrivals_.erase(arriving);
            changed = true;
        }
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error) {
            ++listed; // tried again by a later save or start
            continue;
        }
        if (capture) {
            platform::removeIgnoringErrors(*capture);
            platform::private_files::removeLeftoverTemporaries(file);
        }
        gone_.push_back(file);
        listed = leaving_.erase(listed);
        changed = true;
    }
    if (changed)
        save();
}

bool RecordingLedger::finishDeletions(TranscriptHistory& history) {
    if (leaving_.empty())
        return false;
    std::unordered_set<platform::Uuid> deleted;
    for (const auto& [file, removal] : leaving_)
        if (removal.entries)
            deleted.insert(removal.entries->begin(), removal.entries->end());
    // A listing of an earlier version, whose save never reached the disk: it stays with its entries.
    bool listChanged = false;
    for (const Transcript& entry : history) {
        if (!entry.audioPath || deleted.contains(entry.id))
            continue;
        const auto listed = leaving_.find(*entry.audioPath);
        if (listed != leaving_.end() && !listed->second.entries) {
            leaving_.erase(listed);
            listChanged = true;
        }
    }
    bool changed = !deleted.empty() && history.removeIf([&deleted](const Transcript& entry) {
        return deleted.contains(entry.id);
    }) > 0;
    for (std::size_t index = 0; index < history.size(); ++index) {
        const Transcript& entry = history[index];
        if (entry.audioPath && leaving_.contains(*entry.audioPath)) {
            history.edit(index, [](Transcript& kept) { kept.audioPath.reset(); });
            changed = true;
        }
    }
    if (listChanged)
        save();
    return changed;
}

std::vector<std::string> RecordingLedger::settleArrivals(const TranscriptHistory& history) {
    std::vector<std::string> kept;
    if (arrivals_.empty())
        return kept;
    std::unordered_map<std::string, bool> named; // the places entries name: whether one awaits its text
    for (const Transcript& entry : history)
        if (entry.audioPath && arrivals_.contains(*entry.audioPath)) {
            bool& awaiting = named[*entry.audioPath];
            awaiting = awaiting || entry.raw.empty();
        }
    for (auto arriving = arrivals_.begin(); arriving != arrivals_.end();) {
        const std::string& place = arriving->first;
        Arrival& arrival = arriving->second;
        const auto entry = named.find(place);
        if (entry != named.end() && arrival.capture && platform::isRegularFileEntry(*arrival.capture)) {
            arrival.saved = true; // its entry is on disk: the recovery moves it
            arrival.byRecovery = true;
            ++arriving;
            continue;
        }
        const bool inPlace = platform::entryExists(place);
        if (entry == named.end() && !arrival.capture && inPlace)
            platform::removeIgnoringErrors(place); // a copy whose entry never reached the disk
        if (entry != named.end() && inPlace && entry->second)
            kept.push_back(place);
        arriving = arrivals_.erase(arriving);
    }
    save();
    return kept;
}

void RecordingLedger::forgetArrivals() {
    if (arrivals_.empty())
        return;
    arrivals_.clear();
    save();
}

void RecordingLedger::save() {
    std::map<std::string, std::optional<std::string>> entering;
    for (const auto& [place, arrival] : arrivals_)
        entering.emplace(place, arrival.capture ? std::optional(arrival.capture->string()) : std::nullopt);
    if (storage_.saveTransit(std::move(entering), leaving_, gone_) || storage_.loadError())
        gone_.clear();
}

} // namespace vellorquin
