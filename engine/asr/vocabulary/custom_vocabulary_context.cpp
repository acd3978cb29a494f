#include "engine/asr/vocabulary/custom_vocabulary_context.h"

#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "engine/asr/vocabulary/vocabulary_term_sanitizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "platform/error.h"
#include "platform/unicode.h"

#include <cerrno>
#include <string>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr float kPlainTextWeight = 10.0f;

std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark))
        bytes.remove_prefix(kByteOrderMark.size());
    return bytes;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// Sanitised aliases without the empty ones; none at all when nothing usable is left.
std::optional<std::vector<std::string>>
cleanedAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases)
        return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& alias : *aliases) {
        auto sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty())
            kept.push_back(std::move(sanitized));
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

bool isTooLong(const std::string& text, const AppLogger& logger) {
    if (unicode::characterCount(text) <= CustomVocabularyContext::maxTermCharacters)
        return false;
    logger.warning("Term '" + std::string(unicode::firstCharacters(text, 40)) + "…' is longer than " +
                   std::to_string(CustomVocabularyContext::maxTermCharacters) + " characters, skipping");
    return true;
}

// The text split at every line break (CR LF counting as one).
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t lineStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = unicode::decodeScalar(text, at);
        if (!isVocabularyLineBreak(decoded.scalar)) {
            at += decoded.length;
            continue;
        }
        out.push_back(text.substr(lineStart, at - lineStart));
        at += decoded.length;
        if (decoded.scalar == U'\r' && at < text.size() && text[at] == '\n')
            ++at;
        lineStart = at;
    }
    if (lineStart < text.size())
        out.push_back(text.substr(lineStart));
    return out;
}

std::vector<std::string> aliasList(std::string_view list) {
    std::vector<std::string> aliases;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const auto piece =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto trimmedPiece = trimmingHorizontalWhitespace(piece);
        if (!trimmedPiece.empty())
            aliases.emplace_back(trimmedPiece);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return aliases;
}

std::size_t lineNumberAt(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n')
            ++line;
    }
    return line;
}

} // namespace

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    const std::string bytes = readDataFile(file, "the vocabulary file ");
    const std::string_view body = withoutByteOrderMark(bytes);
    const auto first = body.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && body[first] == '{')
        return load(file);
    return loadFromSimpleFormat(file);
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
    const AppLogger logger("CustomVocabulary");
    const std::string bytes = readDataFile(file, "the vocabulary file ");
    const std::string where = "The vocabulary file " + file.string();
    platform::Json json;
    try {
        json = platform::parseJson(withoutByteOrderMark(bytes));
    } catch (const platform::JsonDecodeError& error) {
        throw platform::JsonDecodeError(where + " is not valid JSON: " + error.what());
    }
    if (!json.is_object())
        throw platform::JsonDecodeError(where + " must hold one JSON object with a \"terms\" list.");

    CustomVocabularyContext context;
    std::vector<CustomVocabularyTerm> decoded;
    try {
        const platform::JsonObjectReader reader(json, "");
        decoded = reader.required<std::vector<CustomVocabularyTerm>>("terms");
        context.alpha = reader.value<float>("alpha", context.alpha);
        context.minCtcScore = reader.value<float>("minCtcScore", context.minCtcScore);
        context.minSimilarity = reader.value<float>("minSimilarity", context.minSimilarity);
        context.minCombinedConfidence =
            reader.value<float>("minCombinedConfidence", context.minCombinedConfidence);
        context.minTermLength = reader.value<std::int64_t>("minTermLength", context.minTermLength);
    } catch (const platform::JsonDecodeError& error) {
        throw platform::JsonDecodeError(where + ": " + error.what());
    }

    for (auto& term : decoded) {
        auto [sanitized, warnings] = sanitizeVocabularyTerm(term.text);
        if (!warnings.empty())
            logger.warning("Term '" + term.text + "': " + joined(warnings, ", "));
        if (sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        if (isTooLong(sanitized, logger))
            continue;
        context.terms.emplace_back(std::move(sanitized), term.weight, cleanedAliases(term.aliases),
                                   std::move(term.tokenIds), std::move(term.ctcTokenIds), term.minSimilarity);
    }
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    const AppLogger logger("CustomVocabulary");
    const std::string bytes = readDataFile(file, "the vocabulary file ");
    const std::string_view text = withoutByteOrderMark(bytes);
    if (const auto invalid = unicode::firstInvalidUtf8Offset(text)) {
        throw platform::SystemError("Cannot read the vocabulary file " + file.string() + ": line " +
                                        std::to_string(lineNumberAt(text, *invalid)) + " is not valid UTF-8",
                                    EILSEQ);
    }

    CustomVocabularyContext context;
    for (const std::string_view rawLine : lines(text)) {
        const std::string_view line = unicode::trimmed(rawLine);
        if (line.empty() || line.starts_with('#'))
            continue;
        std::string_view termText = line;
        std::optional<std::vector<std::string>> aliases;
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            termText = trimmingHorizontalWhitespace(line.substr(0, colon));
            aliases = aliasList(line.substr(colon + 1));
        }
        auto sanitized = sanitizeVocabularyTerm(termText).sanitized;
        if (sanitized.empty() || isTooLong(sanitized, logger))
            continue;
        context.terms.emplace_back(std::move(sanitized), kPlainTextWeight, cleanedAliases(aliases));
    }
    return context;
}

std::pair<std::vector<CustomVocabularyTerm>, std::vector<std::string>>
CustomVocabularyContext::withCtcTokens(const std::vector<CustomVocabularyTerm>& terms,
                                       const CtcTokenizer& tokenizer) {
    std::vector<CustomVocabularyTerm> kept;
    std::vector<std::string> dropped;
    for (const auto& term : terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            kept.push_back(term);
            continue;
        }
        auto ids = tokenizer.termTokens(term.text);
        if (ids.empty()) {
            dropped.push_back(term.text);
            continue;
        }
        kept.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids),
                          term.minSimilarity);
    }
    return {std::move(kept), std::move(dropped)};
}

std::pair<CustomVocabularyContext, CtcModels>
CustomVocabularyContext::loadWithCtcTokens(const std::filesystem::path& file, CtcModelVariant variant,
                                           std::stop_token stop) {
    const AppLogger logger("CustomVocabulary");
    const auto folder = CtcModels::download(std::nullopt, variant, false, stop);
    auto models = CtcModels::load(folder, variant, stop);
    auto context = loadVocabularyFile(file);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    std::vector<CustomVocabularyTerm> fresh;
    for (const auto& term : context.terms) {
        // Ids from the file are replaced by the model's own.
        CustomVocabularyTerm bare(term.text, term.weight, term.aliases, std::nullopt, std::nullopt,
                                  term.minSimilarity);
        fresh.push_back(std::move(bare));
    }
    auto [terms, dropped] = withCtcTokens(fresh, tokenizer);
    for (const auto& text : dropped)
        logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    context.terms = std::move(terms);
    return {std::move(context), std::move(models)};
}

} // namespace corvenna
