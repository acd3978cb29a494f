#pragma once

#include "platform/date.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace corvenna {

// Why text moved from the ghost into the committed text.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind;
    std::string character; // the mark, for punctuation only

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
    friend bool operator==(const CommitReason&, const CommitReason&) = default;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;                        // what to display
    std::optional<CommitReason> lastCommitReason; // none when this change committed nothing
    platform::Date timestamp;
};

// Splits a stream of partial hypotheses into committed text, which only grows, and a ghost tail that the
// next hypothesis replaces. Text is committed up to the last punctuation mark of a hypothesis, at an end of
// utterance, on request, or after `debounceTimeout` seconds without a new hypothesis. The timer runs on the
// given queue (the application's main queue, or a manual one in tests), which must outlive the layer's use;
// a timer that fires after a newer call, or after the layer is gone, does nothing. Thread-safe; the update
// callback is called without the layer's lock, before the call that produced the update returns.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are user-perceived characters ("." "?" "!"). Throws corvenna::Error when debounceTimeout is
    // negative, not finite or too long to count in nanoseconds.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout, platform::MainQueue& scheduler);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // `text` is the current hypothesis of everything after the committed text.
    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    std::string committedText() const;
    std::string ghostText() const;
    platform::Date lastUpdateTime() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace corvenna
