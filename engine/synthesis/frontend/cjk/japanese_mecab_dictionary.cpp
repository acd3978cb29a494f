#include "engine/synthesis/frontend/cjk/japanese_mecab_dictionary.h"

#include "engine/foundation/little_endian.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

#include <cstring>

namespace corvenna {
namespace {

constexpr std::int64_t headerSize = 72;
constexpr std::int64_t charRecords = 0xFFFF; // U+0000 to U+FFFE
constexpr std::int64_t nameSize = 32;

using little_endian::read16;
using little_endian::read32;

[[noreturn]] void damaged(const std::string& problem) {
    throw KokoroAneError::modelNotLoaded(problem);
}

std::string_view textOf(const std::byte* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace

void JapaneseMecabDictionary::validateLexicon(std::span<const std::byte> bytes, std::string_view name) {
    const std::string label = "MeCab dictionary " + std::string(name);
    if (bytes.size() < static_cast<std::size_t>(headerSize))
        damaged(label + " is truncated");
    const std::byte* data = bytes.data();
    const std::uint32_t version = read32(data + 4);
    if (version != 102)
        damaged(label + " has version " + std::to_string(version) + ", expected 102");
    const std::uint32_t darts = read32(data + 24), tokens = read32(data + 28), features = read32(data + 32);
    if (read32(data + 12) == 0 || read32(data + 16) == 0 || read32(data + 20) == 0 || darts == 0 ||
        tokens == 0 || features == 0 || darts % 8 != 0 || tokens % 16 != 0)
        damaged(label + " has an empty section");
    const std::uint64_t expected = static_cast<std::uint64_t>(headerSize) + darts + tokens + features;
    if (bytes.size() != expected)
        damaged(label + " is " + std::to_string(bytes.size()) + " bytes, header implies " +
                std::to_string(expected));
}

void JapaneseMecabDictionary::validateCharCategories(std::span<const std::byte> bytes) {
    if (bytes.size() < 4)
        damaged("MeCab char.bin is truncated");
    const std::uint32_t count = read32(bytes.data());
    if (count == 0 || bytes.size() != nameSize * static_cast<std::uint64_t>(count) + 4 * charRecords + 4)
        damaged("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " + std::to_string(count) +
                " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::byte> bytes) {
    if (bytes.size() < 4)
        damaged("MeCab matrix.bin is truncated");
    const std::uint32_t left = read16(bytes.data()), right = read16(bytes.data() + 2);
    if (left == 0 || right == 0 || bytes.size() != 2ull * left * right + 4)
        damaged("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " + std::to_string(left) +
                "\u00D7" + std::to_string(right) + " contexts");
}

void JapaneseMecabDictionary::validateAsset(std::string_view name, const std::filesystem::path& file) {
    const platform::MappedFile mapped(file);
    if (name == "sys.dic" || name == "unk.dic")
        validateLexicon(mapped.bytes(), name);
    else if (name == "char.bin")
        validateCharCategories(mapped.bytes());
    else if (name == "matrix.bin")
        validateConnectionMatrix(mapped.bytes());
    else if (mapped.size() == 0)
        throw KokoroAneError::modelNotLoaded("Japanese G2P asset " + std::string(name) + " is empty");
}

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& file) : file_(file) {
    validateLexicon(file_.bytes(), file.filename().string());
    data_ = file_.bytes().data();
    leftSize_ = read32(data_ + 16);
    rightSize_ = read32(data_ + 20);
    const std::int64_t darts = read32(data_ + 24), tokens = read32(data_ + 28), features = read32(data_ + 32);
    dartsUnits_ = darts / 8;
    tokensOffset_ = headerSize + darts;
    tokenCount_ = tokens / 16;
    featuresOffset_ = tokensOffset_ + tokens;
    featuresLength_ = features;
}

JapaneseMecabDictionary::Lexicon::Unit JapaneseMecabDictionary::Lexicon::unit(std::int64_t index) const {
    const std::byte* at = data_ + headerSize + 8 * index;
    return {static_cast<std::int32_t>(read32(at)), read32(at + 4)};
}

// Walks the double array along the bytes from `from` on (MeCab's layout: the transition for byte c from node
// b is unit b + c + 1 with check b; a key ends at b when unit b has check b and a negative base, whose value
// is -base - 1). Every index is checked against the array, in 64-bit arithmetic.
template <class Visit>
void JapaneseMecabDictionary::Lexicon::walkPrefixes(std::string_view bytes, std::size_t from,
                                                    Visit visit) const {
    if (dartsUnits_ < 1)
        return;
    const auto visitIfKeyEnds = [&](std::int64_t b, std::int64_t length) {
        if (b < 0 || b >= dartsUnits_)
            return;
        const Unit u = unit(b);
        if (u.check == static_cast<std::uint32_t>(b) && u.base < 0)
            visit(static_cast<std::uint32_t>(-static_cast<std::int64_t>(u.base) - 1), length);
    };
    std::int64_t b = unit(0).base;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        visitIfKeyEnds(b, static_cast<std::int64_t>(i - from));
        const std::int64_t p = b + static_cast<unsigned char>(bytes[i]) + 1;
        if (p < 0 || p >= dartsUnits_)
            return;
        const Unit next = unit(p);
        if (next.check != static_cast<std::uint32_t>(b))
            return;
        b = next.base;
    }
    visitIfKeyEnds(b, static_cast<std::int64_t>(bytes.size() > from ? bytes.size() - from : 0));
}

std::vector<JapaneseMecabDictionary::Lexicon::PrefixMatch>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes, std::size_t from) const {
    std::vector<PrefixMatch> out;
    walkPrefixes(bytes, from, [&](std::uint32_t value, std::int64_t length) {
        out.push_back({value, length});
    });
    return out;
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::string_view bytes, std::size_t from,
                                                     std::vector<Entry>& out) const {
    walkPrefixes(bytes, from, [&](std::uint32_t value, std::int64_t length) {
        const std::int64_t first = value >> 8;
        const std::int64_t count = value & 0xFF;
        for (std::int64_t t = first; t < first + count; ++t) {
            if (t >= tokenCount_)
                continue;
            const std::byte* token = data_ + tokensOffset_ + 16 * t;
            out.push_back(Entry{length, read16(token), read16(token + 2),
                                static_cast<std::int16_t>(read16(token + 6)), read32(token + 8)});
        }
    });
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes, std::size_t from) const {
    std::vector<Entry> out;
    appendEntries(bytes, from, out);
    return out;
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entriesForExactKey(std::string_view key) const {
    std::vector<Entry> all = entries(key, 0);
    std::erase_if(
        all, [&](const Entry& entry) { return entry.byteLength != static_cast<std::int64_t>(key.size()); });
    return all;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::uint32_t offset) const {
    Feature feature;
    if (offset >= featuresLength_)
        return feature;
    const std::byte* begin = data_ + featuresOffset_ + offset;
    const std::size_t available = static_cast<std::size_t>(featuresLength_ - offset);
    const void* zero = std::memchr(begin, 0, available);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const std::byte*>(zero) - begin) : available;
    const std::string text = platform::unicode::withInvalidUtf8Replaced(textOf(begin, length));
    std::string* fields[] = {&feature.tag, &feature.pron, &feature.kana};
    std::size_t start = 0;
    for (std::string* field : fields) {
        if (start > text.size())
            break;
        const std::size_t comma = text.find(',', start);
        const std::string_view value = std::string_view(text).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        if (value != "*")
            *field = std::string(value);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    }
    return feature;
}

namespace {

platform::MappedFile mapChecked(const std::filesystem::path& file,
                                void (*validate)(std::span<const std::byte>)) {
    platform::MappedFile mapped(file);
    validate(mapped.bytes());
    return mapped;
}

} // namespace

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(std::make_unique<Lexicon>(directory / "sys.dic")),
      unknown_(std::make_unique<Lexicon>(directory / "unk.dic")),
      charFile_(mapChecked(directory / "char.bin", &validateCharCategories)),
      matrixFile_(mapChecked(directory / "matrix.bin", &validateConnectionMatrix)) {
    const std::byte* chars = charFile_.bytes().data();
    const std::uint32_t count = read32(chars);
    categoryNames_.reserve(count);
    for (std::uint32_t w = 0; w < count; ++w) {
        const std::byte* name = chars + 4 + nameSize * w;
        const void* zero = std::memchr(name, 0, nameSize);
        const std::size_t length =
            zero ? static_cast<std::size_t>(static_cast<const std::byte*>(zero) - name) : nameSize;
        categoryNames_.push_back(platform::unicode::withInvalidUtf8Replaced(textOf(name, length)));
    }
    charMapOffset_ = 4 + nameSize * static_cast<std::int64_t>(count);
    leftSize_ = read16(matrixFile_.bytes().data());
    rightSize_ = read16(matrixFile_.bytes().data() + 2);
    for (const Lexicon* lexicon : {system_.get(), unknown_.get()}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            damaged("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                    std::to_string(lexicon->rightSize()) + " " + "do not match matrix.bin " +
                    std::to_string(leftSize_) + "\u00D7" + std::to_string(rightSize_));
    }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    const std::int64_t index = scalar < 0xFFFF ? static_cast<std::int64_t>(scalar) : 0;
    return CharInfo{read32(charFile_.bytes().data() + charMapOffset_ + 4 * index)};
}

std::int32_t JapaneseMecabDictionary::connectionCost(std::uint32_t right, std::uint32_t left) const {
    if (right >= leftSize_ || left >= rightSize_)
        return 0;
    const std::int64_t index = static_cast<std::int64_t>(right) + static_cast<std::int64_t>(leftSize_) * left;
    return static_cast<std::int16_t>(read16(matrixFile_.bytes().data() + 4 + 2 * index));
}

} // namespace corvenna
