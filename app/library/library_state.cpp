#include "app/library/library_state.h"

#include "platform/json_cursor.h"
#include "platform/json_text_writer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

namespace {

using platform::JsonCursor;

// A long history is read in parts, side by side. Each part but the first begins where an entry of the
// library's own pretty-printed form seems to begin: after a "," that ends a line whose next line is four
// spaces and "{" (a line break never stands inside a JSON string). Each part reads entries until it reaches
// the place where the next one began; the parts count only when each of them ended exactly there, after the
// "," between two entries of the history, which proves every part's start. Anything else reads the history in
// one pass.
constexpr std::size_t kBytesPerPart = std::size_t{4} << 20;
constexpr std::string_view kEntryStart = ",\n    {";

// Entries are made shared where they are read, so that the parts' threads, not the caller's, allocate them.
using Entries = std::vector<TranscriptHistory::Entry>;

Entries::value_type readEntry(JsonCursor& cursor) {
    return std::make_shared<const Transcript>(Transcript::readJson(cursor));
}

struct HistoryPart {
    std::size_t begin = 0;
    std::size_t end = 0;
    Entries entries;
    bool read = false;
    bool lastEntry = false; // ended at the history's "]"
};

void readPart(std::string_view bytes, HistoryPart& part, std::size_t stopAt) {
    try {
        JsonCursor cursor(bytes);
        cursor.seek(part.begin);
        do {
            part.entries.push_back(readEntry(cursor));
            if (!cursor.nextElement()) {
                part.lastEntry = true;
                break;
            }
        } while (cursor.offset() < stopAt);
        part.end = cursor.offset();
        part.read = true;
    } catch (...) { // a start that was no entry's, or text that the one pass then reports
    }
}

std::optional<Entries> readHistoryInParts(JsonCursor& cursor, std::string_view bytes) {
    const std::size_t first = cursor.offset();
    const std::size_t length = bytes.size() - first;
    const std::size_t parts =
        std::min<std::size_t>(length / kBytesPerPart, std::thread::hardware_concurrency());
    if (parts < 2)
        return std::nullopt;
    std::vector<HistoryPart> read(1);
    read[0].begin = first;
    for (std::size_t i = 1; i < parts; ++i) {
        const std::size_t found = bytes.find(kEntryStart, first + length / parts * i);
        if (found == std::string_view::npos)
            break;
        if (found + 1 > read.back().begin)
            read.emplace_back().begin = found + 1;
    }
    if (read.size() < 2)
        return std::nullopt;
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < read.size(); ++i) {
            const std::size_t stopAt = i + 1 < read.size() ? read[i + 1].begin : bytes.size();
            try {
                workers.emplace_back([&bytes, &part = read[i], stopAt] { readPart(bytes, part, stopAt); });
            } catch (const std::system_error&) { // no thread to be had: this one reads the part
                readPart(bytes, read[i], stopAt);
            }
        }
        readPart(bytes, read[0], read[1].begin);
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const bool last = i + 1 == read.size();
        if (!read[i].read || read[i].lastEntry != last || (!last && read[i].end != read[i + 1].begin))
            return std::nullopt;
        total += read[i].entries.size();
    }
    Entries history;
    history.reserve(total);
    for (auto& part : read)
        std::move(part.entries.begin(), part.entries.end(), std::back_inserter(history));
    cursor.seek(read.back().end); // after the "]", where one pass ends too
    return history;
}

// The history array's entries, the cursor left after its "]".
Entries readHistory(JsonCursor& cursor, std::string_view bytes) {
    Entries history;
    if (!cursor.enterArray())
        return history;
    if (auto inParts = readHistoryInParts(cursor, bytes))
        return std::move(*inParts);
    do {
        history.push_back(readEntry(cursor));
    } while (cursor.nextElement());
    return history;
}

} // namespace

// The history and the vocabulary, which are most of a long library, are read straight from the text into
// their entries; the other members, which are small, are parsed one by one and decoded by fromJson.
std::optional<LibraryState> LibraryState::decodeDirectly(std::string_view bytes) {
    static constexpr std::array<std::string_view, 6> kOtherMembers = {
        "modes", "snippets", "connections", "workflows", "settings", "selectedModeID"};
    try {
        platform::JsonCursor cursor(bytes);
        Json others = Json::object();
        std::optional<Entries> history;
        // Read into runs of the size the vocabulary keeps, not into one list moved into runs afterwards.
        std::optional<std::vector<std::vector<VocabularyEntry>>> vocabulary;
        for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
            const std::string key(cursor.key());
            if (key == "history") {
                if (history)
                    throw platform::JsonCursor::Unsure{};
                history.emplace();
                if (!cursor.skipNull())
                    *history = readHistory(cursor, bytes);
            } else if (key == "vocabulary") {
                if (vocabulary)
                    throw platform::JsonCursor::Unsure{};
                vocabulary.emplace();
                if (!cursor.skipNull())
                    for (bool element = cursor.enterArray(); element; element = cursor.nextElement()) {
                        if (vocabulary->empty() ||
                            vocabulary->back().size() == SharedRuns<VocabularyEntry>::kRunSize)
                            vocabulary->emplace_back().reserve(SharedRuns<VocabularyEntry>::kRunSize);
                        vocabulary->back().push_back(VocabularyEntry::readJson(cursor));
                    }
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
            state.history = TranscriptHistory(std::move(*history));
        if (vocabulary)
            state.vocabulary = Vocabulary::fromRuns(std::move(*vocabulary));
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
    std::string out;
    encodeInto(out);
    return out;
}

// toJson() written straight into the text, member by member in sorted order, so that a long history or
// vocabulary is never held as a tree besides its text.
void LibraryState::encodeInto(std::string& out) const {
    // Room for the history's and the vocabulary's texts and their keys up front, so that the text of a long
    // library is not copied over and over as it grows.
    constexpr std::size_t kEntryLayout = 320, kSegmentLayout = 120;
    constexpr std::size_t kVocabularyLayout = 120;
    std::size_t room = std::size_t{16} << 10;
    for (const auto& entry : vocabulary)
        room += kVocabularyLayout + entry.phrase.size() + entry.replacement.size();
    for (const auto& entry : history) {
        room += kEntryLayout + entry.title.size() + entry.raw.size() + entry.text.size() + entry.mode.size() +
                (entry.audioPath ? entry.audioPath->size() : 0);
        if (entry.segments)
            for (const auto& segment : *entry.segments)
                room +=
                    kSegmentLayout + segment.text.size() + (segment.speaker ? segment.speaker->size() : 0);
    }
    out.reserve(out.size() + room);
    platform::JsonTextWriter writer(out, {.pretty = true});
    writer.beginObject();
    writer.key("connections");
    writer.value(platform::encodeJson(connections));
    writer.key("history");
    writer.beginArray();
    for (const auto& entry : history)
        entry.writeJson(writer);
    writer.endArray();
    writer.key("modes");
    writer.value(platform::encodeJson(modes));
    if (selectedModeID) {
        writer.key("selectedModeID");
        writer.text(selectedModeID->string());
    }
    writer.key("settings");
    writer.value(settings.toJson());
    writer.key("snippets");
    writer.value(platform::encodeJson(snippets));
    writer.key("vocabulary");
    writer.beginArray();
    for (const auto& entry : vocabulary)
        entry.writeJson(writer);
    writer.endArray();
    writer.key("workflows");
    writer.value(platform::encodeJson(workflows));
    writer.endObject();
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
