#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The desktop's assistive technologies: the one switch of its accessibility settings that lets programs read
// other programs' controls, which pasting into them needs. It is followed as the desktop announces its
// changes, not asked for each time it is shown. Main thread only.
class AssistiveTechnologies {
public:
    virtual ~AssistiveTechnologies() = default;

    // Whether they are on, as last heard; none before the first answer.
    virtual std::optional<bool> enabled() const = 0;
    // Calls `changed` on the main thread after enabled() changed, for as long as the returned token is held;
    // the token may outlive this object.
    virtual std::shared_ptr<void> observeChanges(std::function<void()> changed) = 0;
};

} // namespace platform
