#pragma once

#include "app/library/app_settings.h"
#include "app/library/dictation_mode.h"
#include "app/library/provider_connection.h"
#include "app/library/text_snippet.h"
#include "app/library/transcript.h"
#include "app/library/transcript_history.h"
#include "app/library/vocabulary.h"
#include "app/library/voice_workflow.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// The whole persisted state of the application in one value.
struct LibraryState {
    std::vector<DictationMode> modes = DictationMode::defaults();
    Vocabulary vocabulary; // shared runs: a copy of the document shares the entries
    std::vector<TextSnippet> snippets;
    std::vector<ProviderConnection> connections;
    std::vector<VoiceWorkflow> workflows;
    TranscriptHistory history; // shared entries: a copy of the document shares the transcripts
    AppSettings settings;
    std::optional<platform::Uuid> selectedModeID;

    friend bool operator==(const LibraryState&, const LibraryState&) = default;

    // This document with another history, without copying its own: the cheap way to save one side change.
    // The entries are shared, not copied.
    LibraryState withHistory(const TranscriptHistory& otherHistory) const;

    // The mode chosen as the current one: the selected id, else the first mode, else the first built-in mode.
    const DictationMode& selectedMode() const;

    // Starts from the default document; a missing or null key keeps its default (an empty "modes" array stays
    // empty). Any element its own decoder rejects fails the whole document with JsonDecodeError.
    static LibraryState fromJson(const platform::Json& json, std::string_view path = "");
    platform::Json toJson() const;

    // The library file's text: pretty-printed with sorted keys. Throws platform::Error when a value cannot be
    // written (a number that is not finite), so a document that could not be read back is never saved.
    std::string encoded() const;
    // The same text appended to `out`, so that it can follow other bytes in one buffer.
    void encodeInto(std::string& out) const;
    // Decodes the library file's text. The history is read straight from the text; a text that this reading
    // is not sure of is decoded through a parsed tree, so that both accept the same texts with the same
    // values and fail with the same message.
    static LibraryState decode(std::string_view bytes);
    // fromJson(parseJson(bytes)): the slower reading that decode() stands for.
    static LibraryState decodeThroughTree(std::string_view bytes);
    // The fast reading alone: the document decodeThroughTree gives, or empty where the text holds anything it
    // is not sure to read the same way (malformed text, a value of the wrong type, a key given twice).
    static std::optional<LibraryState> decodeDirectly(std::string_view bytes);
};

} // namespace vellorquin
