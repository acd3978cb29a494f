// Writes a tiny whisper.cpp model (the legacy ggml whisper file format) with seeded random weights, so
// that tests can load and run the real library without downloading a model. The result is about 3.7 MB:
// 32-wide states, 2 heads, one encoder and one decoder layer, and the full multilingual vocabulary size
// (51,865 tokens) of which the file lists the 256 byte tokens; the loader names the rest itself.
// It transcribes nothing meaningful; it only has to load and decode like a real model.
//
// Usage: make_tiny_whisper_model <output file> [seed]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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
        i32(static_cast<int32_t>(shape.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(static_cast<int32_t>(type));
        int64_t count = 1;
        for (int32_t extent : shape) {
            i32(extent);
            count *= extent;
        }
        bytes(name);
        for (int64_t i = 0; i < count; ++i) {
            const float scale = i < boosted ? boost : 1.0f;
            const float value = uniform(low * scale, high * scale);
            if (type == Type::f16) {
                f16(value);
            } else {
                f32(value);
            }
        }
    }

private:
    // Round-to-nearest conversion for the small normal values written here (|x| < 2, or zero).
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

void writeModel(std::ostream& out, uint32_t seed) {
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

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make_tiny_whisper_model <output file> [seed]\n";
        return 2;
    }
    uint32_t seed = 20240611;
    if (argc == 3) {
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
    writeModel(out, seed);
    out.close();
    if (!out) {
        std::cerr << "make_tiny_whisper_model: writing " << argv[1] << " failed\n";
        return 1;
    }
    return 0;
}
