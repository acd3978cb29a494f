#include "engine/foundation/audio_converter.h"

#include "platform/audio/audio_file_reader.h"
#include "platform/audio/pcm_converter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

namespace audio = platform::audio;

constexpr double kMaxSampleRate = 768000; // the FFmpeg layer's limit
constexpr int kMaxTargetChannels = 64;
constexpr std::int64_t kLargestReservation = std::int64_t{1} << 30; // floats

static_assert(std::endian::native == std::endian::little, "capture blocks are read as little-endian samples");

bool isWholeRate(double rate) {
    return std::isfinite(rate) && rate >= 1 && rate <= kMaxSampleRate && rate == std::floor(rate);
}

// Every format the platform could not describe reports the same case.
void requireDescribableFormat(const AudioFormat& format) {
    if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0 || format.channelCount < 1)
        throw AudioConverterError::failedToCreateSourceFormat();
}

void requireWholeFrames(const PcmBufferView& buffer) {
    if (buffer.samples.size() % static_cast<std::size_t>(buffer.format.channelCount) != 0) {
        throw std::invalid_argument(std::to_string(buffer.samples.size()) +
                                    " samples are not a whole number of frames of " +
                                    std::to_string(buffer.format.channelCount) + " channels.");
    }
}

// Channel 0 of a buffer: a block copy when it is contiguous, a strided copy when interleaved.
std::vector<float> firstChannel(std::span<const float> samples, std::size_t frames, std::size_t channels,
                                bool interleaved) {
    if (channels == 1 || !interleaved)
        return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames)};
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = samples[i * channels];
    return out;
}

std::string describeRatio(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

} // namespace

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    return {Code::conversionFailed, "Audio conversion failed: " + underlying.value_or("Unknown error")};
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return {Code::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", status};
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Code::failedToCreateConverter, "Failed to create audio converter"};
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Code::failedToCreateBuffer, "Failed to create conversion buffer"};
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Code::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Code::failedToCreateSourceFormat,
            "Failed to create a source audio format description for CMSampleBuffer."};
}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(AudioFormat::monoFloat(sampleRate), debug) {}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), debug_(debug),
      targetFormat_(targetFormat.value_or(AudioFormat::monoFloat(16000))) {
    if (!isWholeRate(targetFormat_.sampleRate)) {
        throw std::invalid_argument("An audio converter cannot deliver " +
                                    describeRate(targetFormat_.sampleRate) +
                                    " Hz: the rate must be a whole number of hertz from 1 to 768000.");
    }
    if (targetFormat_.channelCount < 1 || targetFormat_.channelCount > kMaxTargetChannels) {
        throw std::invalid_argument("An audio converter cannot deliver " +
                                    std::to_string(targetFormat_.channelCount) + " channels.");
    }
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& file) const {
    const int rate = static_cast<int>(targetFormat_.sampleRate);
    audio::AudioFileReader reader(file, rate, 1);
    std::vector<float> collected;
    // One spare frame lets the last, empty read fit too, so a correct length means no reallocation.
    if (const auto frames = reader.frameCount())
        collected.reserve(
            static_cast<std::size_t>(std::clamp<std::int64_t>(*frames + 1, 0, kLargestReservation)));

    // One second of audio per read, never less than 4096 frames; each read lands in the result directly.
    const std::size_t chunk = static_cast<std::size_t>(std::max(rate, 4096));
    for (;;) {
        const std::size_t start = collected.size();
        const std::size_t room = collected.capacity() - start;
        collected.resize(start + (room > 0 ? std::min(room, chunk) : chunk));
        std::size_t frames = 0;
        try {
            frames = reader.read(std::span<float>(collected).subspan(start));
        } catch (const audio::AudioFileError&) {
            collected.resize(start);
            if (collected.empty())
                throw;
            break; // keep what was read before the failure
        }
        collected.resize(start + frames);
        if (frames == 0)
            break;
    }
    const int fileRate = reader.fileInfo().sampleRate;
    if (debug_ && fileRate != rate && !collected.empty()) {
        const double inputFrames = static_cast<double>(collected.size()) * fileRate / rate;
        logger_.debug("Audio conversion: " + std::to_string(std::llround(inputFrames)) + " samples → " +
                      std::to_string(collected.size()) + " samples, ratio: " +
                      describeRatio(static_cast<double>(collected.size()) / inputFrames));
    }
    return collected;
}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    // One channel lies the same in memory whether called interleaved or not.
    const bool sameLayout = format.interleaved == targetFormat_.interleaved || format.channelCount == 1;
    return format.sampleRate == targetFormat_.sampleRate &&
           format.channelCount == targetFormat_.channelCount && sameLayout;
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBufferView& buffer) const {
    requireDescribableFormat(buffer.format);
    requireWholeFrames(buffer);
    if (isTargetFormat(buffer.format)) {
        return firstChannel(buffer.samples, buffer.frameLength(),
                            static_cast<std::size_t>(buffer.format.channelCount), buffer.format.interleaved);
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty())
        return {};
    if (sampleRate == targetFormat_.sampleRate)
        return {samples.begin(), samples.end()};
    const PcmBufferView mono{AudioFormat::monoFloat(sampleRate), samples};
    requireDescribableFormat(mono.format);
    return convertBuffer(mono, AudioFormat::monoFloat(targetFormat_.sampleRate));
}

std::vector<float> AudioConverter::resampleSampleBuffer(const CaptureSampleBuffer& sampleBuffer) const {
    const PcmBuffer buffer = extractPcmBuffer(sampleBuffer);
    return convertBuffer(buffer.view(), targetFormat_);
}

PcmBuffer AudioConverter::extractPcmBuffer(const CaptureSampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.format)
        throw AudioConverterError::sampleBufferFormatMissing();
    const CaptureFormat& source = *sampleBuffer.format;
    PcmBuffer buffer;
    buffer.format = {source.sampleRate, source.channelCount, source.interleaved};
    requireDescribableFormat(buffer.format);

    const std::size_t bytesPerSample = source.bytesPerSample();
    const std::size_t bytesPerFrame = bytesPerSample * static_cast<std::size_t>(source.channelCount);
    if (sampleBuffer.data.size() % bytesPerFrame != 0)
        throw AudioConverterError::sampleBufferCopyFailed(kPartialFrameStatus);
    const std::size_t count = sampleBuffer.data.size() / bytesPerSample;
    buffer.samples.resize(count);
    const std::byte* bytes = sampleBuffer.data.data();
    switch (source.sampleFormat) {
    case CaptureSampleFormat::float32:
        if (count > 0)
            std::memcpy(buffer.samples.data(), bytes, count * sizeof(float));
        break;
    case CaptureSampleFormat::int16:
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t value;
            std::memcpy(&value, bytes + i * 2, 2);
            buffer.samples[i] = static_cast<float>(value) / 32768.0f;
        }
        break;
    case CaptureSampleFormat::int32:
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t value;
            std::memcpy(&value, bytes + i * 4, 4);
            buffer.samples[i] = static_cast<float>(value) / 2147483648.0f;
        }
        break;
    }
    return buffer;
}

std::vector<float> AudioConverter::convertBuffer(const PcmBufferView& buffer,
                                                 const AudioFormat& format) const {
    requireDescribableFormat(buffer.format);
    requireWholeFrames(buffer);
    if (buffer.format.channelCount >= 3)
        return linearResample(buffer, format);
    const std::size_t frames = buffer.frameLength();
    if (frames == 0)
        return {};
    // FFmpeg's resampler takes whole rates only; anything else is a conversion it cannot set up.
    if (!isWholeRate(buffer.format.sampleRate))
        throw AudioConverterError::failedToCreateConverter();

    std::vector<float> converted;
    try {
        converted = audio::convertPcm(buffer.samples,
                                      {static_cast<int>(buffer.format.sampleRate), buffer.format.channelCount,
                                       buffer.format.interleaved || buffer.format.channelCount == 1},
                                      static_cast<int>(format.sampleRate), format.channelCount);
    } catch (const audio::AudioFileError& error) {
        if (error.kind() == audio::AudioFileErrorKind::invalidArgument)
            throw AudioConverterError::failedToCreateConverter();
        throw AudioConverterError::conversionFailed(error.what());
    }
    const auto outChannels = static_cast<std::size_t>(format.channelCount);
    std::vector<float> result = firstChannel(converted, converted.size() / outChannels, outChannels, true);
    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(frames) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " +
                      describeRatio(static_cast<double>(result.size()) / static_cast<double>(frames)));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const PcmBufferView& buffer,
                                                  const AudioFormat& format) const {
    const std::size_t channels = static_cast<std::size_t>(buffer.format.channelCount);
    const std::size_t frames = buffer.frameLength();
    const std::span<const float> samples = buffer.samples;

    // `samples` holds frames × channels floats, frame-major when interleaved, else channel after channel;
    // `mono` holds one float per frame. Down-mix: the mean of the channels, added in channel order.
    std::vector<float> mono(frames);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += buffer.format.interleaved ? samples[i * channels + c] : samples[c * frames + i];
        mono[i] = scale * sum;
    }
    if (frames == 0 || buffer.format.sampleRate == format.sampleRate)
        return mono;

    const double ratio = buffer.format.sampleRate / format.sampleRate;
    const double length = std::floor(static_cast<double>(frames) / ratio);
    // A rate far below the target would ask for more samples than memory can hold.
    if (!(length < static_cast<double>(kLargestReservation) * 8))
        throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> out(static_cast<std::size_t>(length), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto f = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames)
            out[i] = (1 - f) * mono[k] + f * mono[k + 1];
        else if (k + 1 == frames)
            out[i] = mono[k];
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      describeRate(buffer.format.sampleRate) + "Hz → " + describeRate(format.sampleRate) +
                      "Hz");
    }
    return out;
}

} // namespace corvenna
