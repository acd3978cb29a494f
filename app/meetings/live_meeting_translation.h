#pragma once

#include "app/library/app_settings.h"

#include <optional>
#include <string>

namespace vellorquin {

// Keeps the latest caption text of a meeting for the next translation.
class TranslationCaptionQueue {
public:
    virtual ~TranslationCaptionQueue() = default;

    // Keeps the text (at most its last 480 characters, cut at a word start).
    virtual void receive(const std::string& text) = 0;
};

// Live translation of meeting captions. Without an engine argument the engine comes from the user defaults
// key "meetingTranslationEngine".
class LiveMeetingTranslation {
public:
    virtual ~LiveMeetingTranslation() = default;

    // The languages or the model are prepared.
    virtual bool ready() const = 0;
    virtual std::string source() const = 0;
    virtual std::string target() const = 0;

    // Begins a capture session. Throws a message error when the languages or the provider are not prepared.
    virtual void beginCapture(const std::optional<AppSettings>& settings) = 0;
    // Stops translating; the prepared languages stay ready. Harmless when not capturing.
    virtual void pauseCapture() = 0;
    // True while live translation captures captions for a meeting recording.
    virtual bool capturing() const = 0;
    virtual TranslationCaptionQueue& queue() = 0;
};

} // namespace vellorquin
