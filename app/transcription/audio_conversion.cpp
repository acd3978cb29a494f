#include "app/transcription/audio_conversion.h"

#include "app/capture/asset_export_cancellation.h"
#include "app/capture/asset_export_session.h"
#include "app/library/provider_error.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/task.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using platform::audio::AudioFileError;
using platform::audio::AudioFileErrorKind;
using platform::audio::AudioFileReader;

constexpr std::size_t kBlockFrames = 8192;

[[noreturn]] void fail(std::string_view prefix, const std::exception& error) {
    throw ProviderError(std::string(prefix) + error.what());
}

// The rates AAC defines; a movie's sound at any other rate is exported at 48 kHz.
int exportRate(int fileRate) {
    constexpr std::array<int, 12> kAacRates = {8000,  11025, 12000, 16000, 22050, 24000,
                                               32000, 44100, 48000, 64000, 88200, 96000};
    return std::find(kAacRates.begin(), kAacRates.end(), fileRate) != kAacRates.end() ? fileRate : 48000;
}

// The movie's sound as AAC in an M4A file, at most two channels: what the transcription needs of it, and
// small enough to keep beside the working files.
void exportSound(const std::filesystem::path& input, const std::filesystem::path& output,
                 const platform::audio::AudioFileInfo& info, std::stop_token stop) {
    const int rate = exportRate(info.sampleRate);
    const int channels = std::min(info.channels, 2);
    AudioFileReader reader(input, rate, channels);
    platform::audio::AacM4aWriter writer(output, rate, channels);
    std::vector<float> block(kBlockFrames * static_cast<std::size_t>(channels));
    for (;;) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::size_t frames = reader.read(block);
        if (frames == 0)
            break;
        writer.write(std::span<const float>(block.data(), frames * static_cast<std::size_t>(channels)));
    }
    writer.close();
}

} // namespace

std::filesystem::path AudioConversion::audioSource(const std::filesystem::path& input,
                                                   const std::filesystem::path& directory,
                                                   std::stop_token stop) {
    platform::audio::AudioFileInfo info;
    try {
        info = AudioFileReader(input).fileInfo();
    } catch (const AudioFileError& error) {
        switch (error.kind()) {
        case AudioFileErrorKind::emptyFile:
        case AudioFileErrorKind::notAudio:
        case AudioFileErrorKind::noAudioTrack:
            throw ProviderError(std::string(kNoAudioTrack));
        case AudioFileErrorKind::decodeFailed:
        case AudioFileErrorKind::invalidArgument:
            throw ProviderError(std::string(kCannotExtract));
        default:
            throw;
        }
    }
    // The reader takes any container; a movie's sound is first exported on its own, as a movie would be.
    if (!info.hasVideo)
        return input;

    const std::filesystem::path extracted = directory / kExtractedFileName;
    auto session =
        std::make_shared<AssetExportSession>([&input, &extracted, &info](std::stop_token exportStop) {
            exportSound(input, extracted, info, exportStop);
        });
    AssetExportCancellation cancellation;
    cancellation.setSession(session);
    {
        const std::stop_callback onCancel(stop, [&cancellation] { cancellation.cancel(); });
        session->exportAndWait();
    }
    if (stop.stop_requested())
        throw platform::CancellationError();
    if (session->status() == AssetExportSession::Status::completed)
        return extracted;
    if (const auto error = session->error())
        std::rethrow_exception(error);
    throw ProviderError(std::string(kExtractionFailed));
}

void AudioConversion::toWhisperWAV(const std::filesystem::path& input, const std::filesystem::path& output,
                                   std::stop_token stop) {
    std::optional<AudioFileReader> reader;
    try {
        reader.emplace(input, kWhisperSampleRate, 1);
    } catch (const AudioFileError& error) {
        if (error.kind() == AudioFileErrorKind::decodeFailed ||
            error.kind() == AudioFileErrorKind::invalidArgument)
            throw ProviderError(std::string(kCannotConvert));
        fail(kCannotOpenPrefix, error);
    }

    std::optional<platform::audio::WavWriter> writer;
    try {
        writer.emplace(output, kWhisperSampleRate, 1, platform::audio::WavSampleFormat::int16);
    } catch (const AudioFileError& error) {
        fail(kCannotCreatePrefix, error);
    }

    std::optional<std::vector<float>> block;
    try {
        block.emplace(kBlockFrames);
    } catch (const std::bad_alloc&) {
        throw ProviderError(std::string(kBuffersUnavailable));
    }

    for (;;) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        std::size_t frames = 0;
        try {
            frames = reader->read(*block);
        } catch (const AudioFileError& error) {
            fail(kCannotReadPrefix, error);
        }
        if (frames == 0)
            break;
        try {
            writer->write(std::span<const float>(block->data(), frames));
        } catch (const AudioFileError& error) {
            fail(kCannotWritePrefix, error);
        }
    }
    try {
        writer->close();
    } catch (const AudioFileError& error) {
        fail(kCannotWritePrefix, error);
    }
}

} // namespace vellorquin
