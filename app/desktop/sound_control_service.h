#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// The start sound and the lowering of other output while a capture runs. Problems only set lastWarning().
class SoundControlService {
public:
    virtual ~SoundControlService() = default;

    // Restores earlier ducking and clears lastWarning(); plays the start sound when `feedback`; lowers the
    // output volumes when `duckOutput`, remembering them.
    virtual void start(bool feedback, bool duckOutput) = 0;
    // Puts back ducked volumes that the user has not changed since; harmless when nothing is ducked.
    virtual void restore() = 0;
    virtual std::optional<std::string> lastWarning() const = 0;
    // Plays one of the short named cues ("Tink", "Pop", "Basso") once; a problem is ignored.
    virtual void playSound(std::string_view name) = 0;
};

} // namespace vellorquin
