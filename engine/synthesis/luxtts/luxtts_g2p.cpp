#include "engine/synthesis/luxtts/luxtts_g2p.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/resource_bundle.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <algorithm>
#include <zlib.h>

namespace corvenna {
namespace {

// Inflates one raw DEFLATE stream (no zlib or gzip wrapper). Throws LuxTtsError with zlib's reason.
std::string inflateRaw(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " +
                                           std::string(stream.msg ? stream.msg : "cannot start inflating"));
    std::string out;
    std::string buffer(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the input ended before the stream did
    }
    const std::string reason = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        std::string description = reason;
        if (description.empty())
            description = status == Z_BUF_ERROR ? "unexpected end of compressed data" : zError(status);
        throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + description);
    }
    return out;
}

std::optional<std::string> presentField(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty())
        return std::nullopt;
    return std::string(fields[index]);
}

std::unordered_map<std::string, LuxTtsG2p::Row> parseLexicon(std::string_view text) {
    std::unordered_map<std::string, LuxTtsG2p::Row> entries;
    entries.reserve(140000);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        fields.clear();
        for (std::size_t from = 0;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(
                line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() < 2)
            continue;
        LuxTtsG2p::Row row{std::string(fields[1]),  presentField(fields, 2), presentField(fields, 3),
                           presentField(fields, 4), presentField(fields, 5), presentField(fields, 6),
                           presentField(fields, 7)};
        entries.insert_or_assign(std::string(fields[0]), std::move(row));
    }
    return entries;
}

[[noreturn]] void malformedAux() {
    throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
}

bool isObjectOf(const platform::Json& value, platform::Json::value_t type) {
    if (!value.is_object())
        return false;
    return std::ranges::all_of(value.items(),
                               [type](const auto& item) { return item.value().type() == type; });
}

std::optional<std::string> stringMember(const platform::Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::unordered_set<std::string> flagSet(const platform::Json& sets, const char* name) {
    std::unordered_set<std::string> out;
    const auto found = sets.find(name);
    if (found == sets.end())
        return out;
    for (const auto& member : *found)
        out.insert(member.get<std::string>());
    return out;
}

std::vector<std::string> splitAtSpaces(std::string_view key) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= key.size();) {
        auto end = key.find(' ', start);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > start)
            words.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace

LuxTtsG2p::LuxTtsG2p() {
    const auto lexicon = ResourceBundle::url("luxtts_en_us_lexicon.tsv", "zz");
    const auto aux = ResourceBundle::url("luxtts_en_us_g2p_aux", "json");
    if (!lexicon || !aux)
        throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = LuxTtsG2p(*lexicon, *aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile) {
    const std::string text = inflateRaw(readDataFile(lexiconFile));
    if (!platform::unicode::isValidUtf8(text))
        throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    entries_ = parseLexicon(text);

    const platform::Json aux = platform::parseJson(readDataFile(auxFile));
    if (!aux.is_object())
        malformedAux();
    const auto member = [&aux](const char* name) -> const platform::Json& {
        const auto found = aux.find(name);
        if (found == aux.end())
            malformedAux();
        return *found;
    };
    const auto& phrases = member("phrases");
    const auto& homographs = member("homographs");
    const auto& flagSets = member("flag_sets");
    const auto& letters = member("letters");
    using Type = platform::Json::value_t;
    if (!isObjectOf(phrases, Type::object) || !isObjectOf(flagSets, Type::array) ||
        !isObjectOf(letters, Type::string) || !homographs.is_object())
        malformedAux();
    for (const auto& [word, table] : homographs.items())
        if (!isObjectOf(table, Type::string))
            malformedAux();
    for (const auto& [name, words] : flagSets.items())
        if (!std::ranges::all_of(words, [](const platform::Json& word) { return word.is_string(); }))
            malformedAux();

    for (const auto& [key, value] : phrases.items()) {
        PhraseEntry entry;
        entry.mid = stringMember(value, "mid");
        entry.midcap = stringMember(value, "midcap");
        entry.final = stringMember(value, "final");
        entry.vowel = stringMember(value, "vowel");
        entry.start = stringMember(value, "start");
        entry.startcap = stringMember(value, "startcap");
        entry.rvar = stringMember(value, "r");
        const auto flags = value.find("flags");
        if (flags != value.end() && flags->is_array())
            entry.atEndOnly = std::ranges::any_of(*flags, [](const platform::Json& flag) {
                return flag.is_string() && flag.get<std::string>() == "$atend";
            });
        entry.flagWords = splitAtSpaces(key);
        maxPhraseLength_ =
            std::max<std::int64_t>(maxPhraseLength_, static_cast<std::int64_t>(entry.flagWords.size()));
        phrases_.emplace(key, std::move(entry));
    }
    for (const auto& [word, table] : homographs.items()) {
        auto& pronunciations = homographs_[word];
        for (const auto& [flag, pronunciation] : table.items())
            pronunciations.emplace(flag, pronunciation.get<std::string>());
    }
    verbf_ = flagSet(flagSets, "verbf");
    verbsf_ = flagSet(flagSets, "verbsf");
    nounf_ = flagSet(flagSets, "nounf");
    pastf_ = flagSet(flagSets, "pastf");
    verbextend_ = flagSet(flagSets, "verbextend");
    pauseWords_ = flagSet(flagSets, "pause");
    pauseWords_.merge(flagSet(flagSets, "brk"));
    allcapsWords_ = flagSet(flagSets, "allcaps");
    for (const auto& abbreviation : flagSet(flagSets, "abbrev"))
        allcapsWords_.erase(abbreviation);
    for (const auto& [letter, name] : letters.items())
        letters_.emplace(letter, name.get<std::string>());
}

} // namespace corvenna
