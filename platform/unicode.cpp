#include "platform/unicode.h"

#include "platform/ascii.h"
#include "platform/error.h"

#include <algorithm>
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace platform::unicode {
namespace {

UChar32 firstScalar(std::string_view character) {
    if (character.empty())
        return U_SENTINEL;
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool isTrimmable(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || u_charType(c) == U_SPACE_SEPARATOR ||
           u_charType(c) == U_LINE_SEPARATOR || u_charType(c) == U_PARAGRAPH_SEPARATOR;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

RegexMatch currentMatch(const icu::RegexMatcher& matcher) {
    RegexMatch match;
    const int32_t groupCount = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
    for (int32_t group = 0; group <= groupCount; ++group) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t begin = matcher.start(group, status);
        const int32_t end = matcher.end(group, status);
        if (U_FAILURE(status) || begin < 0) {
            match.groups.emplace_back(std::nullopt);
        } else {
            match.groups.emplace_back(
                std::make_pair(static_cast<std::size_t>(begin), static_cast<std::size_t>(end)));
        }
    }
    return match;
}

} // namespace

std::u16string toUtf16(std::string_view text) {
    auto s = fromUtf8(text);
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()),
                          static_cast<std::size_t>(s.length()));
}

std::string toUtf8(std::u16string_view text) {
    return utf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

namespace {

struct Sequence {
    UChar32 scalar; // negative for an ill-formed sequence
    int32_t length;
};

// The UTF-8 sequence at data[i] (i below length): its scalar and length, or for an ill-formed sequence a
// negative scalar over the maximal subpart (at least one byte). Nothing past length is read.
Sequence sequenceAt(const uint8_t* data, int64_t i, int64_t length) {
    if (data[i] < 0x80)
        return {data[i], 1};
    UChar32 c = 0;
    int32_t offset = 0;
    const auto remaining = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
    U8_NEXT(data + i, offset, remaining, c);
    return {c, offset};
}

// Calls visit(scalar, offset, length) for each UTF-8 sequence of the bytes, in order; the scalar is negative
// for an ill-formed sequence (the maximal subpart), and visit returns false to stop.
template <class Visit> void forEachSequence(std::string_view bytes, Visit&& visit) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    for (int64_t i = 0; i < length;) {
        const auto [c, offset] = sequenceAt(data, i, length);
        if (!visit(c, static_cast<std::size_t>(i), static_cast<std::size_t>(offset)))
            return;
        i += offset;
    }
}

} // namespace

std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes) {
    std::optional<std::size_t> invalid;
    forEachSequence(bytes, [&](UChar32 c, std::size_t at, std::size_t) {
        if (c < 0)
            invalid = at;
        return c >= 0;
    });
    return invalid;
}

bool isValidUtf8(std::string_view bytes) {
    return !firstInvalidUtf8Offset(bytes).has_value();
}

std::string withInvalidUtf8Replaced(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    forEachSequence(bytes, [&](UChar32 c, std::size_t at, std::size_t length) {
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(at, length));
        return true;
    });
    return out;
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    forEachSequence(text, [&](UChar32 c, std::size_t, std::size_t) {
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        return true;
    });
    return out;
}

void appendScalar(std::string& text, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = U'\uFFFD';
    uint8_t buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
    const auto [c, length] = sequenceAt(reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<int64_t>(offset), static_cast<int64_t>(text.size()));
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(length)};
}

namespace {

bool breaksOrReorders(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string withControlsEscaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = decodeScalar(text, at);
        if (!breaksOrReorders(scalar)) {
            appendScalar(shown, scalar); // U+FFFD where the bytes were ill-formed
        } else if (scalar == U'\n') {
            shown += "\\n";
        } else if (scalar == U'\r') {
            shown += "\\r";
        } else if (scalar == U'\t') {
            shown += "\\t";
        } else {
            constexpr char kDigits[] = "0123456789ABCDEF";
            shown += "\\u{";
            for (int shift = 12; shift >= 0; shift -= 4)
                shown += kDigits[(scalar >> shift) & 0xF];
            shown += '}';
        }
        at += length;
    }
    return shown;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        appendScalar(out, c);
    return out;
}

namespace {

icu::BreakIterator& characterIterator() {
    // Creating a character iterator costs microseconds; each thread makes one and keeps it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    if (!iterator)
        throw Error("Could not create a character iterator.");
    return *iterator;
}

} // namespace

void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    if (text.empty())
        return;
    // The thread's iterator serves one walk at a time; a walk started inside another uses a copy of its own.
    thread_local bool inUse = false;
    std::unique_ptr<icu::BreakIterator> copy;
    if (inUse)
        copy.reset(characterIterator().clone());
    icu::BreakIterator& iterator = copy ? *copy : characterIterator();
    struct Busy {
        bool& flag;
        bool previous;
        ~Busy() { flag = previous; }
    } busy{inUse, inUse};
    inUse = true;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator.setText(&ut, status);
    // The iterator keeps its own shallow copy of the text; point it at nothing before the text goes, also
    // when visit throws.
    struct Release {
        icu::BreakIterator& iterator;
        UText& ut;
        ~Release() {
            UErrorCode ignored = U_ZERO_ERROR;
            UText empty = UTEXT_INITIALIZER;
            utext_openUTF8(&empty, "", 0, &ignored);
            iterator.setText(&empty, ignored);
            utext_close(&empty);
            utext_close(&ut);
        }
    } release{iterator, ut};
    if (U_FAILURE(status))
        throw Error("Could not iterate over the characters of a text.");
    int32_t start = iterator.first();
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        if (!visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))))
            return;
    }
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(text.size() / 2 + 1);
    forEachCharacter(text, [&](std::string_view character) {
        out.push_back(character);
        return true;
    });
    return out;
}

std::size_t characterCount(std::string_view text) {
    // Scalars whose grapheme-break property is Other never join a neighbour, so a text made only of them (Han
    // and kana, most letters) has one character per scalar and needs no break iterator.
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto [scalar, length] = decodeScalar(text, offset);
        if (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER)
            return characters(text).size();
        ++count;
        offset += length;
    }
    return count;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    const auto parts = characters(text);
    if (parts.size() <= count)
        return text;
    return text.substr(0, static_cast<std::size_t>(parts[count].data() - text.data()));
}

std::string_view lastCharacters(std::string_view text, std::size_t count) {
    const auto parts = characters(text);
    if (parts.size() <= count)
        return text;
    if (count == 0)
        return text.substr(text.size());
    return text.substr(static_cast<std::size_t>(parts[parts.size() - count].data() - text.data()));
}

std::string lowercased(std::string_view text) {
    auto s = fromUtf8(text);
    s.toLower(icu::Locale::getRoot());
    return utf8(s);
}

std::string uppercased(std::string_view text) {
    auto s = fromUtf8(text);
    s.toUpper(icu::Locale::getRoot());
    return utf8(s);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The folding of an ASCII character is its lower case, and a text folds character by character: the
    // ASCII start both texts have tells most of them apart without a conversion (a search through a long
    // vocabulary makes one comparison per entry). What follows it is compared as a whole.
    std::size_t at = 0;
    for (; at < a.size() && at < b.size(); ++at) {
        const auto x = static_cast<unsigned char>(a[at]), y = static_cast<unsigned char>(b[at]);
        if (x >= 0x80 || y >= 0x80)
            break;
        if (ascii::lowercased(static_cast<char>(x)) != ascii::lowercased(static_cast<char>(y)))
            return false;
    }
    if (at == a.size() || at == b.size())
        return at == a.size() && at == b.size(); // the rest of the other text folds to something
    return fromUtf8(a.substr(at)).caseCompare(fromUtf8(b.substr(at)), U_FOLD_CASE_DEFAULT) == 0;
}

std::string caseFolded(std::string_view text) {
    auto s = fromUtf8(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return utf8(s);
}

namespace {

using NormalizerInstance = const icu::Normalizer2* (*)(UErrorCode&);

const icu::Normalizer2& normalizer(NormalizerInstance instance) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = instance(status);
    if (U_FAILURE(status))
        throw Error("Unicode normalisation data is unavailable.");
    return *made;
}

// The text in the normalisation form of the instance; the text itself when it is already in that form.
std::string normalized(std::string_view text, NormalizerInstance instance) {
    const icu::Normalizer2& form = normalizer(instance);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (form.isNormalizedUTF8(piece, status) && U_SUCCESS(status))
        return std::string(text);
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    form.normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status))
        throw Error("Could not normalise a text.");
    return out;
}

} // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    const icu::Normalizer2& nfd = normalizer(&icu::Normalizer2::getNFDInstance);
    UErrorCode status = U_ZERO_ERROR;
    auto na = nfd.normalize(fromUtf8(a), status);
    auto nb = nfd.normalize(fromUtf8(b), status);
    return U_SUCCESS(status) && na == nb;
}

std::string canonicallyDecomposed(std::string_view text) {
    const icu::Normalizer2& nfd = normalizer(&icu::Normalizer2::getNFDInstance);
    UErrorCode status = U_ZERO_ERROR;
    auto decomposed = nfd.normalize(fromUtf8(text), status);
    if (U_FAILURE(status))
        throw Error("Could not normalise a text.");
    return utf8(decomposed);
}

bool isCanonicallyComposed(std::string_view text) {
    const icu::Normalizer2& nfc = normalizer(&icu::Normalizer2::getNFCInstance);
    UErrorCode status = U_ZERO_ERROR;
    const bool composed =
        nfc.isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && composed;
}

std::string canonicallyComposed(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFCInstance);
}

std::string compatibilityComposed(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFKCInstance);
}

std::string compatibilityDecomposed(std::string_view text) {
    return normalized(withInvalidUtf8Replaced(text), &icu::Normalizer2::getNFKDInstance);
}

std::string diacriticFolded(std::string_view text) {
    std::u32string kept;
    for (const char32_t scalar : scalars(canonicallyDecomposed(text))) {
        const auto type = u_charType(static_cast<UChar32>(scalar));
        const bool mark =
            type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
        if (!(mark && isDiacritic(scalar)))
            kept.push_back(scalar);
    }
    return canonicallyComposed(fromScalars(kept));
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(text);
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos;
         start = found + from.size())
        result.append(text.substr(start, found - start)).append(to);
    return result.append(text.substr(start));
}

std::string_view trimmed(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        if (!isTrimmable(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // ICU's macro casts its pointer argument the C way; ours already has that type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
        U8_PREV(data, begin, previous, c);
#pragma GCC diagnostic pop
        if (!isTrimmable(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string withoutEdgePunctuation(std::string_view text) {
    static const Regex edges("\\A\\p{P}+|\\p{P}+\\z");
    const std::u16string utf16 = toUtf16(text);
    std::size_t begin = 0;
    std::size_t end = utf16.size();
    for (const auto& [matchBegin, matchEnd] : edges.matchesUtf16(utf16)) {
        if (matchBegin == 0)
            begin = std::max(begin, matchEnd);
        if (matchEnd == utf16.size())
            end = std::min(end, matchBegin);
    }
    if (begin >= end)
        return {};
    return toUtf8(std::u16string_view(utf16).substr(begin, end - begin));
}

bool isLetter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isLetter(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool isNumber(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isDecimalDigit(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

std::optional<double> numericValue(char32_t scalar) {
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    if (value == U_NO_NUMERIC_VALUE)
        return std::nullopt;
    return value;
}

bool isDiacritic(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC);
}

bool isUppercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE);
}

bool isLowercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE);
}

bool isCased(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_CASED);
}

bool isEmoji(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI);
}

bool isEmojiPresentation(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION);
}

std::string_view generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER:
        return "Lu";
    case U_LOWERCASE_LETTER:
        return "Ll";
    case U_TITLECASE_LETTER:
        return "Lt";
    case U_MODIFIER_LETTER:
        return "Lm";
    case U_OTHER_LETTER:
        return "Lo";
    case U_NON_SPACING_MARK:
        return "Mn";
    case U_COMBINING_SPACING_MARK:
        return "Mc";
    case U_ENCLOSING_MARK:
        return "Me";
    case U_DECIMAL_DIGIT_NUMBER:
        return "Nd";
    case U_LETTER_NUMBER:
        return "Nl";
    case U_OTHER_NUMBER:
        return "No";
    case U_CONNECTOR_PUNCTUATION:
        return "Pc";
    case U_DASH_PUNCTUATION:
        return "Pd";
    case U_START_PUNCTUATION:
        return "Ps";
    case U_END_PUNCTUATION:
        return "Pe";
    case U_INITIAL_PUNCTUATION:
        return "Pi";
    case U_FINAL_PUNCTUATION:
        return "Pf";
    case U_OTHER_PUNCTUATION:
        return "Po";
    case U_MATH_SYMBOL:
        return "Sm";
    case U_CURRENCY_SYMBOL:
        return "Sc";
    case U_MODIFIER_SYMBOL:
        return "Sk";
    case U_OTHER_SYMBOL:
        return "So";
    case U_SPACE_SEPARATOR:
        return "Zs";
    case U_LINE_SEPARATOR:
        return "Zl";
    case U_PARAGRAPH_SEPARATOR:
        return "Zp";
    case U_CONTROL_CHAR:
        return "Cc";
    case U_FORMAT_CHAR:
        return "Cf";
    case U_SURROGATE:
        return "Cs";
    case U_PRIVATE_USE_CHAR:
        return "Co";
    default:
        return "Cn";
    }
}

bool isInCategoryClass(char32_t scalar, char majorClass) {
    return generalCategory(scalar).front() == majorClass;
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive)
    : Regex(pattern, RegexOptions{.caseInsensitive = caseInsensitive}) {}

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    impl_->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        impl_->pattern.reset();
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::valid() const {
    return impl_ && impl_->pattern;
}

std::vector<std::pair<std::size_t, std::size_t>> Regex::matchesUtf16(std::u16string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (!valid())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size())); // read-only alias
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        out.emplace_back(static_cast<std::size_t>(matcher->start(status)),
                         static_cast<std::size_t>(matcher->end(status)));
    }
    return out;
}

std::vector<RegexMatch> Regex::matchGroupsUtf16(std::u16string_view text) const {
    std::vector<RegexMatch> out;
    if (!valid())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size())); // read-only alias
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return out;
    while (matcher->find(status) && U_SUCCESS(status))
        out.push_back(currentMatch(*matcher));
    return out;
}

std::optional<RegexMatch> Regex::firstMatchUtf16(std::u16string_view text) const {
    if (!valid())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size())); // read-only alias
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    return currentMatch(*matcher);
}

std::vector<std::string> Regex::matches(std::string_view text) const {
    const std::u16string u16 = toUtf16(text);
    std::vector<std::string> out;
    for (auto [begin, end] : matchesUtf16(u16)) {
        out.push_back(toUtf8(std::u16string_view(u16).substr(begin, end - begin)));
    }
    return out;
}

bool Regex::fullMatch(std::string_view text) const {
    if (!valid())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    auto input = fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

std::string Regex::escapedPattern(std::string_view literal) {
    // ICU treats a backslash before any ASCII punctuation as that character itself.
    static constexpr std::string_view metacharacters = "\\*?+[](){}^$|./-&~";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (metacharacters.find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace platform::unicode
