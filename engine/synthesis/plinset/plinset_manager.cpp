#include "engine/synthesis/plinset/plinset_manager.h"

#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/kokoro/kokoro_ane_english_phonemizer_loader.h"
#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"
#include "engine/synthesis/plinset/plinset_error.h"
#include "engine/synthesis/plinset/plinset_model_store.h"
#include "engine/synthesis/plinset/plinset_synthesizer.h"
#include "platform/task.h"
#include "platform/unicode.h"

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

// Trims space separators and tabs.
std::string trimmedBlanks(const std::string& text) {
    const std::u32string scalars = unicode::scalars(text);
    const auto blank = [](char32_t s) { return s == U'\t' || unicode::generalCategory(s) == "Zs"; };
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && blank(scalars[begin]))
        ++begin;
    while (end > begin && blank(scalars[end - 1]))
        --end;
    return unicode::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string withGlottalsAndFlapsWritten(std::string_view phonemes) {
    std::string out;
    for (const char32_t scalar : unicode::scalars(phonemes))
        unicode::appendScalar(out, scalar == U'\u027E' ? U'T' : scalar == U'\u0294' ? U't' : scalar);
    return out;
}

std::vector<std::string> phonemeChunks(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, PlinsetConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

} // namespace

PlinsetManager::PlinsetManager(PlinsetVariant variant, std::optional<std::filesystem::path> directory,
                               platform::neural::ComputeUnits computeUnits)
    : store_(std::make_shared<PlinsetModelStore>(variant, std::move(directory), computeUnits)) {}

PlinsetManager::~PlinsetManager() = default;

void PlinsetManager::initialize(std::stop_token stop) {
    store_->loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_)
            return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, nullptr, stop);
    G2PModel::shared().loadIfNeeded();
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool PlinsetManager::isAvailable() const {
    try {
        store_->models();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> PlinsetManager::sentences(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    std::string previous;
    bool skipping = false;
    const auto brk = [&] {
        out.push_back(std::move(current));
        current.clear();
        previous.clear();
        skipping = true;
    };
    unicode::forEachCharacter(text, [&](std::string_view character) {
        const char32_t first = unicode::decodeScalar(character, 0).scalar;
        const bool whitespace = unicode::isWhitespace(character);
        if (skipping && whitespace)
            return true;
        skipping = false;
        if (isLineBreak(first)) {
            brk();
        } else if (whitespace && isTerminator(previous)) {
            brk();
        } else {
            current += character;
            previous = std::string(character);
        }
        return true;
    });
    out.push_back(std::move(current));
    std::vector<std::string> kept;
    for (const std::string& sentence : out) {
        std::string trimmed = trimmedBlanks(sentence);
        if (!trimmed.empty())
            kept.push_back(std::move(trimmed));
    }
    return kept;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
PlinsetManager::ensureEnglishPhonemizer(const std::stop_token& stop) {
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
    }
    auto loaded =
        loadKokoroAneEnglishPhonemizer([this] { return store_->vocabulary(); }, englishLexiconCache_,
                                       CanonicalTextMap<std::string>{}, logger_, stop);
    if (!loaded.withLexicon)
        return loaded.phonemizer;
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = loaded.phonemizer;
    return loaded.phonemizer;
}

std::string PlinsetManager::phonemes(std::string_view text, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (!englishFrontendReady_)
            throw PlinsetError::notInitialized();
    }
    const auto phonemizer = ensureEnglishPhonemizer(stop);
    const std::string normalized = EnglishTextNormalizer::normalize(text);
    const std::string phonemes = phonemizer->phonemize(
        normalized, [](const std::string& word) { return G2PModel::shared().phonemize(word); });
    return withGlottalsAndFlapsWritten(phonemes);
}

std::vector<float> PlinsetManager::synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                              std::stop_token stop) {
    std::vector<std::string> chunks;
    for (const std::string& sentence : sentences(text)) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        for (std::string& chunk : phonemeChunks(phonemes(sentence, stop)))
            chunks.push_back(std::move(chunk));
    }
    return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

std::vector<float> PlinsetManager::synthesizePhonemes(std::string_view phonemes, float speed,
                                                      std::uint64_t noiseSeed, std::stop_token stop) {
    return synthesizeChunks(phonemeChunks(phonemes), speed, noiseSeed, stop);
}

std::vector<float> PlinsetManager::synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                                    std::uint64_t noiseSeed, const std::stop_token& stop) {
    const auto models = store_->models();
    const auto vocab = store_->vocabulary();
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::vector<std::int32_t> ids = vocab->encode(chunks[i]);
        if (ids.size() < 3)
            continue;
        const auto audio = PlinsetSynthesizer::synthesize(
            ids, speed, noiseSeed + static_cast<std::uint64_t>(i), *models.text, *models.acoustic);
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    if (samples.empty())
        throw PlinsetError::inputProcessingFailed("no speakable phonemes in input");
    return samples;
}

void PlinsetManager::cleanup() {
    store_->unload();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

} // namespace corvenna
