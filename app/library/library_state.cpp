#include "app/library/library_state.h"

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

const DictationMode& LibraryState::selectedMode() const {
    if (selectedModeID) {
        for (const auto& mode : modes) {
            if (mode.id == *selectedModeID)
                return mode;
        }
    }
    return modes.empty() ? DictationMode::defaults().front() : modes.front();
}

LibraryState LibraryState::fromJson(const Json& json, std::string_view path) {
    JsonObjectReader reader(json, path);
    LibraryState state;
    if (auto v = reader.optional<std::vector<VoiceWorkflow>>("workflows"))
        state.workflows = std::move(*v);
    if (auto v = reader.optional<std::vector<DictationMode>>("modes"))
        state.modes = std::move(*v);
    if (auto v = reader.optional<std::vector<VocabularyEntry>>("vocabulary"))
        state.vocabulary = std::move(*v);
    if (auto v = reader.optional<std::vector<ProviderConnection>>("connections"))
        state.connections = std::move(*v);
    if (auto v = reader.optional<std::vector<TextSnippet>>("snippets"))
        state.snippets = std::move(*v);
    if (auto v = reader.optional<std::vector<Transcript>>("history"))
        state.history = std::move(*v);
    if (auto v = reader.optional<AppSettings>("settings"))
        state.settings = std::move(*v);
    state.selectedModeID = reader.optional<platform::Uuid>("selectedModeID");
    return state;
}

Json LibraryState::toJson() const {
    Json json = {{"modes", platform::encodeJson(modes)},
                 {"vocabulary", platform::encodeJson(vocabulary)},
                 {"snippets", platform::encodeJson(snippets)},
                 {"connections", platform::encodeJson(connections)},
                 {"workflows", platform::encodeJson(workflows)},
                 {"history", platform::encodeJson(history)},
                 {"settings", settings.toJson()}};
    if (selectedModeID)
        json["selectedModeID"] = selectedModeID->string();
    return json;
}

LibraryState LibraryState::withHistory(const TranscriptHistory& otherHistory) const {
    // Every field but the history, in declaration order (a test holds this list to the struct).
    return LibraryState{modes,     vocabulary,   snippets, connections,
                        workflows, otherHistory, settings, selectedModeID};
}

std::string LibraryState::encoded() const {
    return platform::writeJson(toJson(), {.pretty = true});
}

void LibraryState::encodeInto(std::string& out) const {
    platform::appendJson(out, toJson(), {.pretty = true});
}

LibraryState LibraryState::decode(std::string_view bytes) {
    return fromJson(platform::parseJson(bytes));
}

} // namespace vellorquin
