#include "app/library/library_state.h"

#include "platform/json_cursor.h"

#include <algorithm>
#include <array>

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

// The history, which is most of a long library, is read straight from the text into its entries; the other
// members, which are small, are parsed one by one and decoded by fromJson.
std::optional<LibraryState> LibraryState::decodeDirectly(std::string_view bytes) {
    static constexpr std::array<std::string_view, 7> kOtherMembers = {
        "modes", "vocabulary", "snippets", "connections", "workflows", "settings", "selectedModeID"};
    try {
        platform::JsonCursor cursor(bytes);
        Json others = Json::object();
        std::optional<std::vector<Transcript>> history;
        for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
            const std::string key(cursor.key());
            if (key == "history") {
                if (history)
                    throw platform::JsonCursor::Unsure{};
                history.emplace();
                if (!cursor.skipNull())
                    for (bool element = cursor.enterArray(); element; element = cursor.nextElement())
                        history->push_back(Transcript::readJson(cursor));
            } else if (std::ranges::find(kOtherMembers, key) != kOtherMembers.end()) {
                if (others.contains(key))
                    throw platform::JsonCursor::Unsure{};
                others[key] = platform::parseJson(cursor.skipValue());
            } else {
                cursor.skipValue();
            }
        }
        cursor.expectEnd();
        LibraryState state = LibraryState::fromJson(others);
        if (history)
            state.history = std::move(*history);
        return state;
    } catch (const platform::JsonCursor::Unsure&) {
    } catch (const platform::JsonDecodeError&) { // a member that fromJson refuses: it names it once more
    }
    return std::nullopt;
}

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
    if (auto state = decodeDirectly(bytes))
        return std::move(*state);
    return decodeThroughTree(bytes);
}

LibraryState LibraryState::decodeThroughTree(std::string_view bytes) {
    return fromJson(platform::parseJson(bytes));
}

} // namespace vellorquin
