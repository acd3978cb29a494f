#include "engine/asr/streaming/punctuation_commit_layer.h"

#include "engine/foundation/corvenna_error.h"
#include "engine/foundation/number_text.h"
#include "platform/unicode.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenna {

struct PunctuationCommitLayer::State {
    State(double timeout, std::set<std::string> marks, bool commit, platform::MainQueue& queue)
        : debounceTimeout(timeout), punctuationMarks(std::move(marks)), commitOnTimeout(commit),
          scheduler(queue) {}

    const double debounceTimeout;
    const std::set<std::string> punctuationMarks;
    const bool commitOnTimeout;
    platform::MainQueue& scheduler;

    mutable std::mutex mutex;
    std::string committedText;
    std::string ghostText;
    platform::Date lastUpdateTime = platform::Date::now();
    // Advanced (wrapping) whenever the pending timer is invalidated; a timer commits only when the
    // generation it was started with is still current.
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;

    // Commits the ghost text now and reports the update, also when there was nothing to commit.
    CommitLayerUpdate commitNow(CommitReason reason);
};

namespace {

std::string displayText(const std::string& committed, const std::string& ghost) {
    if (committed.empty())
        return ghost;
    if (ghost.empty())
        return committed;
    return committed + ghost;
}

bool endsWithWhitespace(std::string_view text) {
    if (text.empty())
        return false;
    return platform::unicode::isWhitespace(platform::unicode::lastCharacters(text, 1));
}

std::chrono::nanoseconds debounceDelay(double seconds) {
    // The queue counts in signed 64-bit nanoseconds.
    constexpr double kLimit = 9223372036.0;
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= kLimit)
        throw Error("Invalid debounceTimeout " + number_text::shortest(seconds) +
                    ": it must be a finite number of seconds from 0 to 9223372036");
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Appends the ghost to the committed text, with one space between them unless the committed text is empty
// or already ends with white space.
void commitGhost(std::string& committed, std::string& ghost) {
    if (!committed.empty() && !endsWithWhitespace(committed))
        committed += ' ';
    committed += ghost;
    ghost.clear();
}

void report(const PunctuationCommitLayer::UpdateCallback& callback, const CommitLayerUpdate& update) {
    if (callback)
        callback(update);
}

} // namespace

CommitLayerUpdate PunctuationCommitLayer::State::commitNow(CommitReason reason) {
    std::unique_lock lock(mutex);
    ++debounceGeneration;
    lastUpdateTime = platform::Date::now();
    if (!ghostText.empty())
        commitGhost(committedText, ghostText);
    const CommitLayerUpdate update{committedText, "", committedText, std::move(reason),
                                   platform::Date::now()};
    const UpdateCallback callback = updateCallback;
    lock.unlock();
    report(callback, update);
    return update;
}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, platform::MainQueue& scheduler) {
    debounceDelay(debounceTimeout);
    state_ =
        std::make_shared<State>(debounceTimeout, std::move(punctuationMarks), commitOnTimeout, scheduler);
}

PunctuationCommitLayer::~PunctuationCommitLayer() = default;

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    std::unique_lock lock(state_->mutex);
    State& state = *state_;
    ++state.debounceGeneration;
    state.lastUpdateTime = platform::Date::now();

    const std::vector<std::string_view> characters = platform::unicode::characters(text);
    std::optional<std::size_t> mark;
    for (std::size_t i = characters.size(); i-- > 0;) {
        if (state.punctuationMarks.contains(std::string(characters[i]))) {
            mark = i;
            break;
        }
    }

    CommitLayerUpdate update;
    if (mark) {
        const std::size_t afterMark =
            static_cast<std::size_t>(characters[*mark].data() - text.data()) + characters[*mark].size();
        std::size_t ghostStart = afterMark;
        for (std::size_t i = *mark + 1;
             i < characters.size() && platform::unicode::isWhitespace(characters[i]); ++i)
            ghostStart += characters[i].size();
        std::string separator = text.substr(afterMark, ghostStart - afterMark);
        if (separator.empty())
            separator = " ";
        state.committedText += text.substr(0, afterMark) + separator;
        state.ghostText = text.substr(ghostStart);
        update.lastCommitReason = CommitReason::punctuation(std::string(characters[*mark]));
    } else {
        state.ghostText = text;
        const std::uint64_t generation = state.debounceGeneration;
        std::weak_ptr<State> weak = state_;
        const bool commitOnTimeout = state.commitOnTimeout;
        state.scheduler.postAfter(debounceDelay(state.debounceTimeout), [weak, generation, commitOnTimeout] {
            const std::shared_ptr<State> held = weak.lock();
            if (!held || !commitOnTimeout)
                return;
            std::unique_lock timerLock(held->mutex);
            if (held->debounceGeneration != generation || held->ghostText.empty())
                return;
            commitGhost(held->committedText, held->ghostText);
            const CommitLayerUpdate timed{held->committedText, "", held->committedText,
                                          CommitReason::debounceTimeout(), platform::Date::now()};
            const UpdateCallback callback = held->updateCallback;
            timerLock.unlock();
            report(callback, timed);
        });
    }
    update.committedText = state.committedText;
    update.ghostText = state.ghostText;
    update.totalText = displayText(state.committedText, state.ghostText);
    update.timestamp = platform::Date::now();
    const UpdateCallback callback = state.updateCallback;
    lock.unlock();
    report(callback, update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    return state_->commitNow(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    return state_->commitNow(CommitReason::manualCommit());
}

void PunctuationCommitLayer::reset() {
    std::unique_lock lock(state_->mutex);
    ++state_->debounceGeneration;
    state_->committedText.clear();
    state_->ghostText.clear();
    state_->lastUpdateTime = platform::Date::now();
    const CommitLayerUpdate update{"", "", "", std::nullopt, platform::Date::now()};
    const UpdateCallback callback = state_->updateCallback;
    lock.unlock();
    report(callback, update);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->updateCallback = std::move(callback);
}

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(state_->mutex);
    return state_->committedText;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(state_->mutex);
    return state_->ghostText;
}

platform::Date PunctuationCommitLayer::lastUpdateTime() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastUpdateTime;
}

} // namespace corvenna
