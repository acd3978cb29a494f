#include "engine/synthesis/kokoro/kokoro_ane_v3_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_native_source.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

KokoroAneV3NativeSource::Parameters dft(std::vector<float> weights = {1, 0, 0, 0, 0, 0, 0, 0, 0},
                                        float bias = 0) {
    KokoroAneV3NativeSource::Parameters p{std::move(weights), bias, {}, {}};
    for (int v = 0; v < 11; ++v) {
        for (int k = 0; k < 20; ++k) {
            p.realBasis.push_back(static_cast<float>(std::cos(2 * std::numbers::pi * v * k / 20)));
            p.imagBasis.push_back(static_cast<float>(-std::sin(2 * std::numbers::pi * v * k / 20)));
        }
    }
    return p;
}

std::string invalidText(const std::function<void()>& body) {
    try {
        body();
    } catch (const KokoroAneV3Error& error) {
        EXPECT_EQ(error.kind(), KokoroAneV3Error::Kind::invalidInput);
        return error.what();
    }
    return "no error";
}

TEST(KokoroAneV3NativeSource, ReadsAndChecksItsParameters) {
    TempDir dir;
    const auto p = dft({0.5F, 0.25F, 0, 0, 0, 0, 0, 0, 0.125F}, 0.01F);
    nlohmann::json document{{"linear_weights", p.linearWeights},
                            {"linear_bias", p.linearBias},
                            {"real_basis", p.realBasis},
                            {"imag_basis", p.imagBasis},
                            {"note", "ignored"}};
    writeFile(dir / "native-source.json", document.dump());
    const KokoroAneV3NativeSource source(dir / "native-source.json");
    EXPECT_EQ(source.parameters().linearWeights, p.linearWeights);
    EXPECT_EQ(source.parameters().linearBias, 0.01F);

    auto eight = document;
    eight["linear_weights"].erase(0);
    writeFile(dir / "eight.json", eight.dump());
    EXPECT_EQ(invalidText([&] { KokoroAneV3NativeSource{dir / "eight.json"}; }),
              "Invalid native source parameters");
    auto withNan = p;
    withNan.imagBasis[17] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(invalidText([&] { KokoroAneV3NativeSource{withNan}; }), "Invalid native source parameters");
    auto noBias = document;
    noBias.erase("linear_bias");
    writeFile(dir / "nobias.json", noBias.dump());
    EXPECT_THROW(KokoroAneV3NativeSource{dir / "nobias.json"}, std::exception);
    try {
        KokoroAneV3NativeSource{dir / "nobias.json"};
    } catch (const KokoroAneV3Error&) {
        ADD_FAILURE() << "a missing key is the decoder's error";
    } catch (const std::exception&) {
    }
    EXPECT_THROW(KokoroAneV3NativeSource{dir / "missing.json"}, std::exception);
}

TEST(KokoroAneV3NativeSource, UnvoicedFrameIsTheSquashedNoiseFloor) {
    const std::vector<float> weights{0.5F, 0.25F, 0.125F, 1, 2, 0, -1, 0.5F, 0.75F};
    const KokoroAneV3NativeSource source(dft(weights, 0.2F));
    const std::vector<float> silent{0.0F};
    const auto wave = source.waveform(silent);
    ASSERT_EQ(wave.size(), 300U);
    const float n = 0.033333335F * 0.01F;
    float sum = 0.2F;
    for (const float w : weights)
        sum = sum + w * (n + 0.0F);
    for (const float sample : wave)
        EXPECT_EQ(sample, std::tanh(sum));
}

TEST(KokoroAneV3NativeSource, UnvoicedFramesBetweenVoicedOnesKeepTheNoiseFloor) {
    const std::vector<float> weights{0.5F, 0.25F, 0.125F, 1, 2, 0, -1, 0.5F, 0.75F};
    const KokoroAneV3NativeSource source(dft(weights, 0.2F));
    const std::vector<float> f0{220.0F, 0.0F, 180.0F, -40.0F, 10.0F, 300.0F};
    const auto wave = source.waveform(f0);
    ASSERT_EQ(wave.size(), 1800U);
    float sum = 0.2F;
    for (const float w : weights)
        sum = sum + w * (0.033333335F * 0.01F + 0.0F);
    for (const std::size_t frame : {1U, 3U, 4U}) {
        for (std::size_t k = 300 * frame; k < 300 * (frame + 1); ++k)
            ASSERT_EQ(wave[k], std::tanh(sum)) << "sample " << k;
    }
    for (const std::size_t frame : {2U, 5U}) {
        const auto first = wave.begin() + static_cast<std::ptrdiff_t>(300 * frame);
        EXPECT_NE(*std::min_element(first, first + 300), *std::max_element(first, first + 300)) << frame;
    }
}

TEST(KokoroAneV3NativeSource, TenHertzIsUnvoicedAndJustAboveIsVoiced) {
    const KokoroAneV3NativeSource source(dft());
    const std::vector<float> ten{10.0F}, above{10.001F};
    const auto flat = source.waveform(ten);
    EXPECT_EQ(flat.front(), flat.back());
    // One pitch value: every sample takes the phase at the end of that frame, so both are constant.
    const auto voiced = source.waveform(above);
    EXPECT_EQ(voiced.front(), voiced.back());
    EXPECT_EQ(flat.front(), std::tanh(0.033333335F * 0.01F));
    EXPECT_NE(voiced.front(), flat.front());
}

TEST(KokoroAneV3NativeSource, PitchCountLimits) {
    const KokoroAneV3NativeSource source(dft());
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0F)).size(), 1200000U);
    for (const auto& bad : {std::vector<float>{}, std::vector<float>(4001, 100.0F),
                            std::vector<float>{100.0F, std::numeric_limits<float>::infinity()}})
        EXPECT_EQ(invalidText([&] { source.waveform(bad); }), "Expected 1...4000 finite F0 frames");
    EXPECT_EQ(invalidText([&] { source.spectrum({}); }), "Expected finite nonempty waveform");
    const std::vector<float> withNan{0.1F, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(invalidText([&] { source.spectrum(withNan); }), "Expected finite nonempty waveform");
}

TEST(KokoroAneV3NativeSource, SpectrumColumnsAndEdgePhases) {
    const KokoroAneV3NativeSource source(dft());
    EXPECT_EQ(source.spectrum(std::vector<float>(4, 0.5F)).size(), 22U);
    EXPECT_EQ(source.spectrum(std::vector<float>(5, 0.5F)).size(), 44U);
    // A constant signal: bin 0 is real; positive gives phase 0, negative gives pi; bin 10 has no imaginary
    // part.
    const auto positive = source.spectrum(std::vector<float>(5, 0.5F));
    EXPECT_NEAR(positive[0], 10.0F, 1e-5);
    EXPECT_EQ(positive[22], 0.0F);
    const auto negative = source.spectrum(std::vector<float>(5, -0.5F));
    EXPECT_NEAR(negative[22], std::numbers::pi_v<float>, 1e-6);
}

TEST(KokoroAneV3NativeSource, PitchOfABinLightsThatMagnitudeRow) {
    const KokoroAneV3NativeSource source(dft());
    for (int v = 1; v <= 9; ++v) {
        SCOPED_TRACE(v);
        const std::vector<float> f0(8, 1200.0F * static_cast<float>(v));
        const auto spectrum = source.spectrum(source.waveform(f0));
        const std::size_t columns = spectrum.size() / 22;
        const std::size_t t = columns / 2; // away from the edges
        for (int row = 0; row < 11; ++row) {
            const float magnitude = spectrum[static_cast<std::size_t>(row) * columns + t];
            if (row == v)
                EXPECT_NEAR(magnitude, 0.99F, 0.11F);
            else
                EXPECT_LT(magnitude, 0.01F) << "row " << row;
        }
    }
}

} // namespace
} // namespace corvenna
