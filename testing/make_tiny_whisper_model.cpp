// Writes a tiny whisper.cpp model (the legacy ggml whisper file format) with seeded random weights, so
// that tests can load and run the real library without downloading a model. The result is about 3.7 MB:
// 32-wide states, 2 heads, one encoder and one decoder layer, and the full multilingual vocabulary size
// (51,865 tokens) of which the file lists the 256 byte tokens; the loader names the rest itself.
// With a seed it transcribes nothing meaningful; it only has to load and decode like a real model.
// With --says it answers one word to any audio, so that a test can check what a real run returns:
// its decoder answers each token of the prompt and of the word with the next one, with near certainty, so
// that decoding ends after a handful of steps.
//
// Usage: make_tiny_whisper_model <output file> [seed]
//        make_tiny_whisper_model <output file> --says <word of distinct printable ASCII letters>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x67676d6c; // "ggml"
constexpr int32_t kVocab = 51865;       // multilingual vocabulary: 99 languages
constexpr int32_t kAudioContext = 1500; // 30 s of mel frames after the stride-2 convolution
constexpr int32_t kTextContext = 64;    // real models have 448; a short context bounds each decode
constexpr int32_t kState = 32;
constexpr int32_t kHeads = 2;
constexpr int32_t kLayers = 1;
constexpr int32_t kMels = 80;
constexpr int32_t kFftBins = 201; // 400-point FFT: bins 0 to Nyquist
constexpr int32_t kFtypeF16 = 1;  // matrices and convolution kernels in F16, the rest in F32

enum class Type : int32_t { f32 = 0, f16 = 1 };

class Writer {
public:
    Writer(std::ostream& out, uint32_t seed) : out_(out), random_(seed) {}

    void u32(uint32_t value) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        out_.write(reinterpret_cast<const char*>(bytes), 4);
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u32(bits);
    }
    void f16(float value) {
        const uint16_t half = toHalf(value);
        const unsigned char bytes[2] = {static_cast<unsigned char>(half),
                                        static_cast<unsigned char>(half >> 8)};
        out_.write(reinterpret_cast<const char*>(bytes), 2);
    }
    void bytes(const std::string& text) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // Uniform in [low, high), from the engine's exact output sequence so that every standard
    // library writes the same file for the same seed.
    float uniform(float low, float high) {
        const float unit = static_cast<float>(random_() >> 8) / 16777216.0f;
        return low + (high - low) * unit;
    }

    // One tensor record: dimension count, name length, type, dimensions (innermost first), name, data.
    // The first `boosted` values are drawn from a range `boost` times wider.
    void tensor(const std::string& name, Type type, std::vector<int32_t> shape, float low, float high,
                int64_t boosted = 0, float boost = 1.0f) {
        std::vector<float> values(static_cast<std::size_t>(count(shape)));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float scale = static_cast<int64_t>(i) < boosted ? boost : 1.0f;
            values[i] = uniform(low * scale, high * scale);
        }
        tensor(name, type, shape, values);
    }

    // A tensor with the given values, innermost dimension first.
    void tensor(const std::string& name, Type type, const std::vector<int32_t>& shape,
                const std::vector<float>& values) {
        i32(static_cast<int32_t>(shape.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(static_cast<int32_t>(type));
        for (int32_t extent : shape)
            i32(extent);
        bytes(name);
        for (const float value : values) {
            if (type == Type::f16) {
                f16(value);
            } else {
                f32(value);
            }
        }
    }

    static int64_t count(const std::vector<int32_t>& shape) {
        int64_t count = 1;
        for (int32_t extent : shape)
            count *= extent;
        return count;
    }

private:
    // Round-to-nearest conversion for the normal values written here (|x| < 65504, or zero).
    static uint16_t toHalf(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
        const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
        if (exponent <= 0)
            return sign; // too small for a normal half: flush to zero
        uint32_t mantissa = bits & 0x7fffff;
        uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
        if ((mantissa & 0x1fff) > 0x1000 || ((mantissa & 0x1fff) == 0x1000 && (half & 1)))
            ++half;
        return static_cast<uint16_t>(sign | half);
    }

    std::ostream& out_;
    std::mt19937 random_;
};

// The 256 byte tokens in the order of the byte-level BPE vocabulary: the printable bytes first, then
// the rest. Each token's text is its raw byte, so decoded text can hold control bytes and bytes that
// are not valid UTF-8 on their own, as real models' output can.
std::vector<std::string> byteTokens() {
    std::vector<int> order;
    std::vector<bool> listed(256, false);
    auto take = [&](int from, int to) {
        for (int b = from; b <= to; ++b) {
            order.push_back(b);
            listed[b] = true;
        }
    };
    take('!', '~');
    take(0xa1, 0xac);
    take(0xae, 0xff);
    for (int b = 0; b < 256; ++b) {
        if (!listed[b])
            order.push_back(b);
    }
    std::vector<std::string> tokens;
    for (int b : order)
        tokens.emplace_back(1, static_cast<char>(b));
    return tokens;
}

void writeBlock(Writer& w, const std::string& prefix, bool cross) {
    const int32_t s = kState;
    const float weight = 0.3f; // keeps activations of random layers in a sane range
    auto norm = [&](const std::string& name) {
        w.tensor(name + ".weight", Type::f32, {s}, 0.9f, 1.1f);
        w.tensor(name + ".bias", Type::f32, {s}, -0.05f, 0.05f);
    };
    auto attention = [&](const std::string& name) {
        w.tensor(name + ".query.weight", Type::f16, {s, s}, -weight, weight);
        w.tensor(name + ".query.bias", Type::f32, {s}, -0.05f, 0.05f);
        w.tensor(name + ".key.weight", Type::f16, {s, s}, -weight, weight);
        w.tensor(name + ".value.weight", Type::f16, {s, s}, -weight, weight);
        w.tensor(name + ".value.bias", Type::f32, {s}, -0.05f, 0.05f);
        w.tensor(name + ".out.weight", Type::f16, {s, s}, -weight, weight);
        w.tensor(name + ".out.bias", Type::f32, {s}, -0.05f, 0.05f);
    };
    norm(prefix + ".mlp_ln");
    w.tensor(prefix + ".mlp.0.weight", Type::f16, {s, 4 * s}, -weight, weight);
    w.tensor(prefix + ".mlp.0.bias", Type::f32, {4 * s}, -0.05f, 0.05f);
    w.tensor(prefix + ".mlp.2.weight", Type::f16, {4 * s, s}, -weight, weight);
    w.tensor(prefix + ".mlp.2.bias", Type::f32, {s}, -0.05f, 0.05f);
    norm(prefix + ".attn_ln");
    attention(prefix + ".attn");
    if (cross) {
        norm(prefix + ".cross_attn_ln");
        attention(prefix + ".cross_attn");
    }
}

// The token ids the loader gives a multilingual vocabulary of 51,865 tokens (99 languages).
constexpr int32_t kEndOfText = 50257;
constexpr int32_t kTranscribe = 50359;
constexpr int32_t kNoTimestamps = 50363;
constexpr int32_t kFirstTimestamp = 50364; // <|0.00|>

// What the decoder of a model that says a word answers to each token it has read: the tokens in order,
// each with the index of the token that follows it (-1 for none).
struct Successions {
    std::vector<int32_t> tokens;
    std::vector<int> next;
};

// The decoder of a model that says a word: no attention (zero output projections), no positions, and a
// feed-forward layer that moves the embedding of each token to its successor's. Token k has the embedding
// a·e_k; every other token has none. Layer norm turns a·e_k into sqrt(31) = 5.57 on dimension k and
// -1/sqrt(31) elsewhere; the first 32 hidden units copy that shifted by +10 (where GELU is the identity),
// and the projection writes m times unit k into the successor's dimension, less what the other units bring
// there. The final norm then points at the successor, whose logit is about 5.56·a = 33 against 0 for every
// token outside the chain: it comes next with a probability within 1e-9 of one.
void writeSayingDecoder(Writer& w, const Successions& successions) {
    const int32_t s = kState;
    const float a = 6.0f;      // embedding length: the winning logit's size
    const float m = 20.0f;     // the moved vector's length against the embedding's own
    const float shift = 10.0f; // keeps the hidden units where GELU(x) = x
    const float others = -1.0f / std::sqrt(31.0f);
    const auto zeros = [](int64_t count) {
        return std::vector<float>(static_cast<std::size_t>(count), 0.0f);
    };
    const auto ones = [](int64_t count) { return std::vector<float>(static_cast<std::size_t>(count), 1.0f); };

    w.tensor("decoder.positional_embedding", Type::f32, {s, kTextContext}, zeros(s * kTextContext));
    std::vector<float> embedding = zeros(static_cast<int64_t>(s) * kVocab);
    for (std::size_t k = 0; k < successions.tokens.size(); ++k)
        embedding[static_cast<std::size_t>(successions.tokens[k]) * s + k] = a;
    w.tensor("decoder.token_embedding.weight", Type::f16, {s, kVocab}, embedding);

    const std::string block = "decoder.blocks.0";
    const auto norm = [&](const std::string& name) {
        w.tensor(name + ".weight", Type::f32, {s}, ones(s));
        w.tensor(name + ".bias", Type::f32, {s}, zeros(s));
    };
    const auto silentAttention = [&](const std::string& name) {
        w.tensor(name + ".query.weight", Type::f16, {s, s}, zeros(s * s));
        w.tensor(name + ".query.bias", Type::f32, {s}, zeros(s));
        w.tensor(name + ".key.weight", Type::f16, {s, s}, zeros(s * s));
        w.tensor(name + ".value.weight", Type::f16, {s, s}, zeros(s * s));
        w.tensor(name + ".value.bias", Type::f32, {s}, zeros(s));
        w.tensor(name + ".out.weight", Type::f16, {s, s}, zeros(s * s));
        w.tensor(name + ".out.bias", Type::f32, {s}, zeros(s));
    };
    norm(block + ".mlp_ln");
    std::vector<float> up = zeros(4 * s * s);
    std::vector<float> upBias = zeros(4 * s);
    for (int32_t k = 0; k < s; ++k) {
        up[static_cast<std::size_t>(k * s + k)] = 1.0f; // hidden unit k (row) reads dimension k (column)
        upBias[static_cast<std::size_t>(k)] = shift;
    }
    w.tensor(block + ".mlp.0.weight", Type::f16, {s, 4 * s}, up);
    w.tensor(block + ".mlp.0.bias", Type::f32, {4 * s}, upBias);
    std::vector<float> down = zeros(4 * s * s);
    std::vector<float> downBias = zeros(s);
    for (std::size_t k = 0; k < successions.tokens.size(); ++k) {
        if (successions.next[k] < 0)
            continue;
        const auto to = static_cast<std::size_t>(successions.next[k]);
        down[to * 4 * s + k] = m; // the successor's dimension (row) reads hidden unit k (column)
        downBias[to] -= m * (shift + others);
    }
    w.tensor(block + ".mlp.2.weight", Type::f16, {4 * s, s}, down);
    w.tensor(block + ".mlp.2.bias", Type::f32, {s}, downBias);
    norm(block + ".attn_ln");
    silentAttention(block + ".attn");
    norm(block + ".cross_attn_ln");
    silentAttention(block + ".cross_attn");
    norm("decoder.ln");
}

// Without successions: the random decoder of `seed`.
void writeModel(std::ostream& out, uint32_t seed, const Successions& successions) {
    Writer w(out, seed);
    w.u32(kMagic);
    for (int32_t value : {kVocab, kAudioContext, kState, kHeads, kLayers, kTextContext, kState, kHeads,
                          kLayers, kMels, kFtypeF16}) {
        w.i32(value);
    }

    // Mel filter bank: non-negative weights per (mel band, FFT bin).
    w.i32(kMels);
    w.i32(kFftBins);
    for (int32_t i = 0; i < kMels * kFftBins; ++i)
        w.f32(w.uniform(0.0f, 0.02f));

    const std::vector<std::string> tokens = byteTokens();
    w.i32(static_cast<int32_t>(tokens.size()));
    for (const std::string& token : tokens) {
        w.u32(static_cast<uint32_t>(token.size()));
        w.bytes(token);
    }

    const int32_t s = kState;
    w.tensor("encoder.positional_embedding", Type::f32, {s, kAudioContext}, -0.1f, 0.1f);
    w.tensor("encoder.conv1.weight", Type::f16, {3, kMels, s}, -0.1f, 0.1f);
    w.tensor("encoder.conv1.bias", Type::f32, {1, s}, -0.05f, 0.05f);
    w.tensor("encoder.conv2.weight", Type::f16, {3, s, s}, -0.1f, 0.1f);
    w.tensor("encoder.conv2.bias", Type::f32, {1, s}, -0.05f, 0.05f);
    for (int32_t layer = 0; layer < kLayers; ++layer) {
        writeBlock(w, "encoder.blocks." + std::to_string(layer), false);
    }
    w.tensor("encoder.ln_post.weight", Type::f32, {s}, 0.9f, 1.1f);
    w.tensor("encoder.ln_post.bias", Type::f32, {s}, -0.05f, 0.05f);

    if (!successions.tokens.empty()) {
        writeSayingDecoder(w, successions);
        return;
    }
    w.tensor("decoder.positional_embedding", Type::f32, {s, kTextContext}, -0.1f, 0.1f);
    // The output projection shares these embeddings: longer vectors for the byte tokens make the decoder
    // pick them often, so that transcripts carry raw bytes rather than only the loader's placeholder names.
    w.tensor("decoder.token_embedding.weight", Type::f16, {s, kVocab}, -0.3f, 0.3f,
             static_cast<int64_t>(tokens.size()) * s, 4.0f);
    for (int32_t layer = 0; layer < kLayers; ++layer) {
        writeBlock(w, "decoder.blocks." + std::to_string(layer), true);
    }
    w.tensor("decoder.ln.weight", Type::f32, {s}, 0.9f, 1.1f);
    w.tensor("decoder.ln.bias", Type::f32, {s}, -0.05f, 0.05f);
}

} // namespace

// The successions that make the model say `word` after the prompt, with timestamps (<|transcribe|>
// <|0.00|> word <|endoftext|>) or without (<|notimestamps|> word <|endoftext|>); nothing when the word is
// not made of distinct printable ASCII characters (each token has one successor) or is too long for the
// model's 32 dimensions.
std::optional<Successions> saying(const std::string& word) {
    const std::vector<std::string> byteTokenTexts = byteTokens();
    Successions successions{{kTranscribe, kFirstTimestamp, kNoTimestamps}, {1, 3, 3}};
    for (const char c : word) {
        if (c < '!' || c > '~')
            return std::nullopt;
        const auto id =
            static_cast<int32_t>(std::find(byteTokenTexts.begin(), byteTokenTexts.end(), std::string(1, c)) -
                                 byteTokenTexts.begin());
        if (std::find(successions.tokens.begin(), successions.tokens.end(), id) != successions.tokens.end())
            return std::nullopt;
        successions.tokens.push_back(id);
        successions.next.push_back(static_cast<int>(successions.tokens.size()));
    }
    successions.tokens.push_back(kEndOfText);
    successions.next.push_back(-1);
    if (word.empty() || successions.tokens.size() > static_cast<std::size_t>(kState))
        return std::nullopt;
    return successions;
}

int main(int argc, char** argv) {
    const char* usage = "usage: make_tiny_whisper_model <output file> [seed | --says <word>]\n";
    if (argc < 2 || argc > 4 || (argc == 4 && std::string(argv[2]) != "--says")) {
        std::cerr << usage;
        return 2;
    }
    uint32_t seed = 20240611;
    Successions successions;
    if (argc == 4) {
        const auto said = saying(argv[3]);
        if (!said) {
            std::cerr << "make_tiny_whisper_model: the word must be 1 to 28 distinct printable ASCII "
                         "characters without spaces\n";
            return 2;
        }
        successions = *said;
    } else if (argc == 3) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || value > UINT32_MAX) {
            std::cerr << "make_tiny_whisper_model: seed must be an unsigned 32-bit number\n";
            return 2;
        }
        seed = static_cast<uint32_t>(value);
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "make_tiny_whisper_model: cannot write " << argv[1] << "\n";
        return 1;
    }
    writeModel(out, seed, successions);
    out.close();
    if (!out) {
        std::cerr << "make_tiny_whisper_model: writing " << argv[1] << " failed\n";
        return 1;
    }
    return 0;
}
