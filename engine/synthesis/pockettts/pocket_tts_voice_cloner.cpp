#include "engine/synthesis/pockettts/pocket_tts_voice_cloner.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/data_file.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvenna::PocketTtsVoiceCloner {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

constexpr int width = PocketTtsConstants::embeddingDim;
constexpr std::size_t projectionValues = static_cast<std::size_t>(width) * 32;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

[[noreturn]] void fail(std::string message) {
    throw PocketTTSError::processingFailed(std::move(message));
}

} // namespace

std::vector<float> extractConditioning(const MultiArray& array, int frames, int embDim) {
    std::vector<float> out(static_cast<std::size_t>(frames) * embDim);
    const auto& shape = array.shape();
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < frames || shape[2] < embDim)
        fail("Mimi encoder conditioning of shape " + platform::neural::describeShape(shape) +
             " cannot give " + std::to_string(frames) + " frames of " + std::to_string(embDim));
    for (int f = 0; f < frames; ++f)
        for (int d = 0; d < embDim; ++d)
            out[static_cast<std::size_t>(f) * embDim + d] = static_cast<float>(array.valueAt({0, f, d}));
    return out;
}

std::vector<float> reproject(std::span<const float> conditioning, int frames,
                             const SpeakerProjection& projection) {
    if (projection.encoderRecoverPinv.size() != projectionValues ||
        projection.targetProj.size() != projectionValues)
        fail("PocketTTS speaker projection needs two matrices of " + std::to_string(projectionValues) +
             " values, got " + std::to_string(projection.encoderRecoverPinv.size()) + " and " +
             std::to_string(projection.targetProj.size()));
    if (conditioning.size() != static_cast<std::size_t>(frames) * width)
        fail("PocketTTS speaker projection needs frames of " + std::to_string(width) + " values");
    std::vector<float> result(conditioning.size(), 0.0f);
    for (int f = 0; f < frames; ++f) {
        const float* c = conditioning.data() + static_cast<std::size_t>(f) * width;
        float latent[32] = {};
        for (int i = 0; i < width; ++i)
            for (int k = 0; k < 32; ++k)
                latent[k] += c[i] * projection.encoderRecoverPinv[static_cast<std::size_t>(i) * 32 + k];
        float* r = result.data() + static_cast<std::size_t>(f) * width;
        for (int o = 0; o < width; ++o) {
            float sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += latent[k] * projection.targetProj[static_cast<std::size_t>(o) * 32 + k];
            r[o] = sum;
        }
    }
    return result;
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::neural::Model& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds)
        fail("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum " +
             oneDecimal(minDurationSeconds) + "s required)");
    const auto used = std::min(samples.size(), static_cast<std::size_t>(encoderInputSamples));
    const auto heard = samples.first(used);
    if (!std::all_of(heard.begin(), heard.end(), [](float v) { return std::isfinite(v); }))
        fail("Audio for voice cloning contains samples that are not finite numbers");
    float peak = 0;
    for (const float v : heard)
        peak = std::max(peak, std::fabs(v));
    if (peak < silencePeak)
        fail("Audio for voice cloning is silent");
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) +
                  "s) padded/truncated to " + std::to_string(encoderInputSamples));
    auto audio = MultiArray::make({1, 1, encoderInputSamples}, ElementType::Float32);
    std::copy(heard.begin(), heard.end(), audio->data<float>());
    const auto output = encoder.prediction(platform::neural::DictionaryFeatureProvider(
        platform::neural::FeatureMap{{"audio", std::move(audio)}}));
    const auto conditioning = output.multiArray("conditioning");
    if (!conditioning)
        fail("Failed to get conditioning output from encoder");
    const auto& shape = conditioning->shape();
    if (shape.size() < 3)
        fail("Mimi encoder conditioning has " + std::to_string(shape.size()) + " dimensions, expected 3");
    const auto encoderFrames = static_cast<int>(shape[1]);
    const auto embDim = static_cast<int>(shape[2]);
    const auto covering = static_cast<int>((used + frameSize - 1) / frameSize);
    const int frames = std::min(covering, encoderFrames);
    logger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " + std::to_string(frames));
    if (frames < 1)
        fail("Mimi encoder returned no conditioning frames");
    auto values = extractConditioning(*conditioning, frames, embDim);
    if (projection) {
        if (embDim != width)
            fail("PocketTTS speaker projection needs conditioning of width " + std::to_string(width) +
                 ", got " + std::to_string(embDim));
        values = reproject(values, frames, *projection);
    }
    return {std::move(values), frames, std::nullopt};
}

PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, const platform::neural::Model& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    std::vector<float> samples;
    try {
        samples = AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(recording);
        if (samples.empty())
            throw PocketTTSError::processingFailed("Audio file contains no samples");
    } catch (const std::exception& e) {
        fail("Failed to load audio file: " + std::string(e.what()));
    }
    return cloneVoice(samples, encoder, projection);
}

void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    const auto count = voice.audioPrompt.size();
    if (count == 0 || count % width != 0 || count > static_cast<std::size_t>(maxVoiceFrames) * width)
        fail("Voice of " + std::to_string(count) + " values is not 1 to " + std::to_string(maxVoiceFrames) +
             " frames of " + std::to_string(width));
    std::string bytes(count * 4, '\0');
    std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size()); // little-endian platforms only
    platform::private_files::writeAtomically(file, bytes, platform::private_files::FileAccess::umask);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) +
                  " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& file) {
    const auto bytes = readDataFile(file, "the voice file ");
    const auto values = bytes.size() / 4;
    // Whole frames of whole floats only: a stray trailing byte means the file is not the voice it claims to
    // be.
    if (bytes.size() < 4 || bytes.size() % (4 * width) != 0)
        fail("Invalid voice file size: " + std::to_string(bytes.size()) +
             " bytes (not divisible by embedding dim " + std::to_string(width) + ")");
    const auto frames = values / width;
    if (values > static_cast<std::size_t>(maxVoiceFrames) * width)
        fail("Voice file too large: " + std::to_string(frames) + " frames (max " +
             std::to_string(maxVoiceFrames) + ")");
    std::vector<float> prompt(values);
    std::memcpy(prompt.data(), bytes.data(), values * 4);
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) +
                  " frames (" + std::to_string(bytes.size() / 1024) + " KB)");
    return {std::move(prompt), static_cast<int>(frames), std::nullopt};
}

} // namespace corvenna::PocketTtsVoiceCloner
