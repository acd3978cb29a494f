#pragma once

#include "platform/audio/audio_file_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

// What a file holds, in its own terms, before any conversion.
struct AudioFileInfo {
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frameCount = 0; // at sampleRate
    std::string container;       // the demuxer's name, e.g. "wav" or "mov,mp4,m4a,3gp,3g2,mj2"
    std::string codec;           // e.g. "pcm_s16le", "aac"
    bool hasVideo = false;       // a video track beside the audio (cover pictures do not count)

    double duration() const { return sampleRate > 0 ? static_cast<double>(frameCount) / sampleRate : 0.0; }
};

// Decoded audio held in memory: interleaved 32-bit float frames.
struct AudioBuffer {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // frameCount() * channels values

    std::size_t frameCount() const { return channels > 0 ? samples.size() / channels : 0; }
    double duration() const { return sampleRate > 0 ? static_cast<double>(frameCount()) / sampleRate : 0.0; }
};

// Who wrote a file. FFmpeg tries every format it knows on the first packets of a 16-bit PCM WAV, looking for
// other audio carried in disguise (DTS or MP3 from a disc's rip); that search costs more than reading a short
// recording. A WAV this program wrote itself holds the samples it says: it is read as a WAV without guessing
// its format, and the search stops at its first packet.
enum class AudioFileOrigin {
    any,
    ownWav, // written by WavWriter
};

// Reads the best audio stream of any audio or video file FFmpeg can demux, as interleaved 32-bit float
// frames at a chosen sample rate and channel count, a block at a time.
//
// Channel conversion: to mono the channels are mixed down without clipping (stereo becomes the mean of
// its two channels); from mono the one channel is copied to every output channel. A file that states no
// speaker positions is read as the usual layout for its count up to 7.1; more channels have no positions,
// and every output channel is then the mean of them all. Other counts use FFmpeg's standard remix of the
// layouts, scaled so that it cannot clip. Resampling keeps the length exact: N frames at rate r1 come out
// as round(N * r2 / r1) frames at rate r2.
//
// The file is opened by this process alone: nested resources (playlists, external references) are refused.
// Not thread-safe; one reader per thread.
class AudioFileReader {
public:
    // sampleRate and channels of 0 keep the file's own. Throws AudioFileError.
    explicit AudioFileReader(const std::filesystem::path& file, int sampleRate = 0, int channels = 0,
                             AudioFileOrigin origin = AudioFileOrigin::any);
    ~AudioFileReader();
    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;

    // The format of the frames read().
    int sampleRate() const;
    int channels() const;

    // The file's own format and names; its frameCount is the container's length (0 when it does not say).
    const AudioFileInfo& fileInfo() const;

    // Frames the whole file gives at sampleRate(), from the container's length, which the file's size bounds;
    // nullopt when the container does not state it (or only estimates it from the bit rate). A damaged file
    // can end earlier.
    std::optional<std::int64_t> frameCount() const;

    // Frames delivered so far (or the frame seek() moved to).
    std::int64_t position() const;

    // Fills the start of `interleaved` with up to interleaved.size() / channels() whole frames and returns
    // how many; 0 only at the end. A damaged packet is skipped the way players skip it; a file whose audio
    // cannot be decoded at all, or holds a sample that is not a finite number, throws AudioFileError
    // (decodeFailed).
    std::size_t read(std::span<float> interleaved);

    // Moves to an exact output frame; past the end leaves the reader at the end. Sample-accurate seeking of
    // uncompressed audio at its own rate jumps; every other case decodes from the start and skips.
    void seek(std::int64_t frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole file at the chosen format (0 keeps the file's own). Throws AudioFileError.
AudioBuffer readAll(const std::filesystem::path& file, int sampleRate = 0, int channels = 0);

// The file's format and length: frameCount from the container when it states it, otherwise by decoding the
// whole stream. An MP3 header states whole coded frames, so its length can exceed the decoded audio by the
// encoder's delay and padding (a few tens of milliseconds). Throws AudioFileError.
AudioFileInfo probe(const std::filesystem::path& file, AudioFileOrigin origin = AudioFileOrigin::any);

} // namespace platform::audio
