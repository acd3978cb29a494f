#include "engine/synthesis/frontend/cjk/mandarin_polyphone_catalog.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {

MandarinPolyphoneCatalog::LoadError
MandarinPolyphoneCatalog::LoadError::malformed(const std::string& detail) {
    return LoadError("POLYPHONIC_CHARS.txt parse error: " + detail);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::vector<std::string>> readingsByChar; // in the order of `chars_`
    std::vector<std::string> distinctReadings;
    CanonicalTextSet seenReadings;
    std::size_t lineStart = 0;
    const auto readLine = [&](std::string_view piece) {
        const std::string_view line = trimmingHorizontalWhitespace(piece);
        if (line.empty() || line.starts_with('#'))
            return;
        const std::size_t separator = line.find_first_of("\t ");
        if (separator == std::string_view::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
        const std::string_view character = line.substr(0, separator);
        if (platform::unicode::characterCount(character) != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + std::string(character) +
                                       "'");
        const std::string reading(trimmingHorizontalWhitespace(line.substr(separator + 1)));
        const std::int64_t* index = charIndex_.find(character);
        if (index == nullptr) {
            charIndex_.insert(character, static_cast<std::int64_t>(chars_.size()));
            chars_.emplace_back(character);
            readingsByChar.emplace_back();
            index = charIndex_.find(character);
        }
        if (seenReadings.insert(reading))
            distinctReadings.push_back(reading);
        readingsByChar[static_cast<std::size_t>(*index)].push_back(reading);
    };
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '\r' || text[at] == '\n') {
            if (at > lineStart)
                readLine(text.substr(lineStart, at - lineStart));
            lineStart = at + 1;
        }
    }

    // UTF-8 byte order is the order of the scalars.
    labels_ = std::move(distinctReadings);
    std::sort(labels_.begin(), labels_.end());
    CanonicalTextMap<std::int64_t> labelIndex;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        labelIndex.insert(labels_[i], static_cast<std::int64_t>(i));
    for (std::size_t c = 0; c < chars_.size(); ++c) {
        std::vector<std::int64_t> indices;
        for (const std::string& reading : readingsByChar[c]) {
            const std::int64_t label = *labelIndex.find(reading);
            if (std::find(indices.begin(), indices.end(), label) == indices.end())
                indices.push_back(label);
        }
        candidatesByChar_.insert(chars_[c], std::move(indices));
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    return MandarinPolyphoneCatalog(readTextDataFile(file));
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    return candidatesByChar_.find(character);
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size()))
        return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    const auto reading = bopomofo(label);
    if (!reading)
        return std::nullopt;
    return toneDigitForm(*reading);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    if (reading.empty())
        return std::string(reading);
    const std::string_view last = platform::unicode::lastCharacters(reading, 1);
    const std::string_view body = reading.substr(0, reading.size() - last.size());
    const std::pair<std::string_view, char> marks[] = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    for (const auto& [mark, digit] : marks) {
        if (last == mark)
            return std::string(body) + digit;
    }
    return std::string(reading) + '1';
}

} // namespace corvenna
