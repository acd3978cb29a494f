#include "engine/asr/vocabulary/arpa_language_model.h"

#include "engine/asr/vocabulary/arpa_line_reader.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/decimal_float.h"
#include "engine/foundation/decimal_integer.h"

#include <cmath>
#include <map>
#include <vector>

namespace corvenna {
namespace {

std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// A base-10 logarithm of the file in natural log. Values that are not finite are malformed: NaN and
// +infinity are no logarithms of a probability, and -infinity would turn a zero language-model weight into
// NaN (files write -99 for an impossible event).
std::optional<float> naturalLog(std::string_view field) {
    const auto value = parseDecimalFloat(field);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return *value * ARPALanguageModel::log10ToNat;
}

// "ngram 2=1000": the order and the count.
std::optional<std::pair<std::int64_t, std::int64_t>> countLine(std::string_view line) {
    line.remove_prefix(6);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const auto order = parseDecimalInteger(line.substr(0, equals));
    const auto count = parseDecimalInteger(line.substr(equals + 1));
    if (!order || !count)
        return std::nullopt;
    return std::pair{*order, *count};
}

} // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    static const AppLogger logger("ARPALanguageModel");
    const auto reader = ARPALineReader::open(file);
    if (!reader)
        throw ARPAError::cannotOpen(file.string());

    ARPALanguageModel model;
    std::string section;
    std::map<std::int64_t, std::int64_t> declared;
    std::int64_t unigramLines = 0;
    std::int64_t bigramLines = 0;
    std::size_t lineNumber = 0;
    while (const auto line = reader->readLine()) {
        ++lineNumber;
        if (!line->isUtf8) {
            logger.warning("Skipping ARPA line " + std::to_string(lineNumber) + ": not valid UTF-8");
            continue;
        }
        const std::string& text = line->text;
        if (text.empty() || text.starts_with("\\data\\"))
            continue;
        if (text == "\\end\\")
            break;
        if (text.starts_with('\\')) {
            section = text;
            continue;
        }
        if (text.starts_with("ngram ")) {
            if (const auto count = countLine(text))
                declared[count->first] = count->second;
            continue;
        }
        const auto fields = tabFields(text);
        const auto logProb = naturalLog(fields[0]);
        if (!logProb) {
            logger.warning("Skipping malformed ARPA line: " + text);
            continue;
        }
        if (section == "\\1-grams:" && fields.size() >= 2) {
            const float backoff = fields.size() == 2 ? 0.0f : naturalLog(fields[2]).value_or(0.0f);
            model.unigrams.insert_or_assign(std::string(fields[1]), Entry{*logProb, backoff});
            ++unigramLines;
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            const float backoff = fields.size() == 3 ? 0.0f : naturalLog(fields[3]).value_or(0.0f);
            model.bigrams[std::string(fields[1])].insert_or_assign(std::string(fields[2]),
                                                                   Entry{*logProb, backoff});
            ++bigramLines;
        }
    }

    for (const auto& [order, lines] :
         {std::pair{std::int64_t{1}, unigramLines}, std::pair{std::int64_t{2}, bigramLines}}) {
        const auto found = declared.find(order);
        if (found != declared.end() && found->second != lines) {
            logger.warning("ARPA file " + file.string() + " declares " + std::to_string(found->second) + " " +
                           std::to_string(order) + "-grams but holds " + std::to_string(lines));
        }
    }
    if (model.unigrams.empty())
        logger.warning("ARPA file " + file.string() + " holds no unigrams");
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0.0f;
    if (prev) {
        if (const auto history = bigrams.find(*prev); history != bigrams.end()) {
            if (const auto bigram = history->second.find(word); bigram != history->second.end())
                return bigram->second.logProb;
        }
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end())
            backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

} // namespace corvenna
