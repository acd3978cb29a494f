#include "platform/audio/audio_file_reader.h"

#include "platform/audio/ffmpeg_support.h"
#include "platform/quoted_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

using detail::ffmpegErrorText;

constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 64; // the resampler's limit
constexpr int kIoBufferSize = 64 * 1024;
// The most frames a byte of audio may stand for when its codec has no fixed bits per sample (a lossless
// coder's silence comes near it).
constexpr std::int64_t kLargestFramesPerByte = 1024;
// Damaged packets are skipped; this many in a row without one good frame means the stream is not audio.
constexpr int kMaxConsecutiveDecodeErrors = 1000;

[[noreturn]] void fail(AudioFileErrorKind kind, const std::string& message) {
    throw AudioFileError(kind, message);
}

int readFromFile(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// A media file may name other resources (playlists, concatenation lists, external references); reading one
// must never make this process open another file or a network address.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Layouts without a channel order (a plain 6-channel WAV, say) take the layout assumed for their count.
AVChannelLayout normalizedLayout(const AVChannelLayout& layout) {
    AVChannelLayout result{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0) {
        result = detail::layoutForCount(layout.nb_channels);
    } else if (av_channel_layout_copy(&result, &layout) < 0) {
        throw std::bad_alloc();
    }
    return result;
}

bool isUncompressed(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

} // namespace

struct AudioFileReader::State {
    std::filesystem::path path;
    int requestedRate = 0;
    int requestedChannels = 0;
    AudioFileOrigin origin = AudioFileOrigin::any;

    int fd = -1;
    std::int64_t fileSize = 0; // bytes, when opened
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool uncompressed = false;

    AudioFileInfo info;
    std::optional<std::int64_t> containerFrames; // at the file's own rate
    std::optional<std::int64_t> endAt;           // decoded frames past this are padding
    int outRate = 0;
    int outChannels = 0;
    AVChannelLayout outLayout{};

    // What the converter is set up for; a stream may change format part-way.
    int inRate = 0;
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout{};

    // Length bookkeeping that keeps resampled output exactly round(N * outRate / inRate) long.
    std::int64_t expectedBefore = 0; // output frames owed by earlier converter set-ups
    std::int64_t segmentInput = 0;   // input frames given to the current converter
    std::int64_t produced = 0;       // output frames made

    std::vector<float> pending; // converted, not yet delivered
    std::size_t pendingOffset = 0;
    std::int64_t position = 0;
    std::int64_t lastFramePts = AV_NOPTS_VALUE;

    bool demuxEnded = false;
    bool finished = false;
    std::int64_t decodedFrames = 0;
    int decodeErrors = 0;
    int consecutiveErrors = 0;
    int lastError = 0;

    ~State() { close(); }

    void open();
    void close();
    void resetStreamState();
    bool decodeNextFrame();
    void noteDecodeError(int code);
    void convert(const AVFrame& decoded);
    void configureConverter(const AVFrame& decoded, const AVChannelLayout& layout);
    void drainConverter();
    void appendConverted(const uint8_t** input, int inputFrames);
    void finishStream();
    std::int64_t expectedFor(std::int64_t input, int rate) const {
        return (input * outRate + rate / 2) / rate;
    }
    std::size_t pendingFrames() const { return (pending.size() - pendingOffset) / outChannels; }
    std::size_t read(float* out, std::size_t frames);
    bool seekUncompressed(std::int64_t target);
    // A reopening that failed part-way (the file removed meanwhile, say) leaves nothing to read from.
    void requireOpen() const {
        if (decoder == nullptr)
            fail(AudioFileErrorKind::cannotOpen,
                 "The audio file " + quotedPath(path) + " is no longer open.");
    }
};

void AudioFileReader::State::open() {
    detail::quietFfmpegLogging();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(AudioFileErrorKind::cannotOpen,
             "Could not open the audio file " + quotedPath(path) + ": " + std::strerror(errno) + ".");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail(AudioFileErrorKind::cannotOpen,
             "Could not open the audio file " + quotedPath(path) + ": " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(st.st_mode))
        fail(AudioFileErrorKind::cannotOpen,
             "The audio file " + quotedPath(path) + " is not a regular file.");
    if (st.st_size == 0)
        fail(AudioFileErrorKind::emptyFile, "The audio file " + quotedPath(path) + " is empty.");
    fileSize = st.st_size;

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr)
        throw std::bad_alloc();
    io = avio_alloc_context(buffer, kIoBufferSize, 0, &fd, readFromFile, nullptr, seekInFile);
    if (io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    format = avformat_alloc_context();
    if (format == nullptr)
        throw std::bad_alloc();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseNestedOpen;
    const AVInputFormat* knownFormat = nullptr;
    if (origin == AudioFileOrigin::ownWav) {
        knownFormat = av_find_input_format("wav");
        format->max_probe_packets = 0;
    }

    const std::string notAudio =
        "The file " + quotedPath(path) + " is not an audio or video file that can be read.";
    // FFmpeg also reports a header whose sizes the file cannot hold (a chunk or codec data larger than the
    // file) as ENOMEM: that is damage to the file, never shown as the process running out of memory.
    int rc = avformat_open_input(&format, path.c_str(), knownFormat, nullptr);
    if (rc < 0) { // the context is freed on failure
        if (rc == AVERROR(EIO))
            fail(AudioFileErrorKind::cannotOpen,
                 "Could not read the audio file " + quotedPath(path) + ": " + ffmpegErrorText(rc) + ".");
        fail(AudioFileErrorKind::notAudio, notAudio);
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0)
        fail(AudioFileErrorKind::notAudio, notAudio);

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            info.hasVideo = true;
        }
    }

    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0) {
        if (format->nb_streams == 0)
            fail(AudioFileErrorKind::notAudio, notAudio);
        fail(AudioFileErrorKind::noAudioTrack, "This file contains no readable audio track.");
    }
    AVStream* stream = format->streams[streamIndex];
    // Only the chosen stream's packets are wanted; the demuxer may skip the others.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    decoder = avcodec_alloc_context3(codec);
    if (decoder == nullptr)
        throw std::bad_alloc();
    rc = avcodec_parameters_to_context(decoder, stream->codecpar);
    if (rc >= 0) {
        decoder->pkt_timebase = stream->time_base;
        rc = avcodec_open2(decoder, codec, nullptr);
    }
    if (rc == AVERROR(ENOMEM))
        fail(AudioFileErrorKind::notAudio, notAudio);
    if (rc < 0) {
        fail(AudioFileErrorKind::decodeFailed,
             "Could not decode the audio in " + quotedPath(path) + ": " + ffmpegErrorText(rc) + ".");
    }
    const int fileRate = decoder->sample_rate;
    const int fileChannels = decoder->ch_layout.nb_channels;
    if (fileRate <= 0 || fileChannels <= 0 || fileRate > kMaxSampleRate || fileChannels > kMaxChannels) {
        fail(AudioFileErrorKind::decodeFailed, "The audio in " + quotedPath(path) +
                                                   " has an unusable format (" + std::to_string(fileRate) +
                                                   " Hz, " + std::to_string(fileChannels) + " channels).");
    }

    info.sampleRate = fileRate;
    info.channels = fileChannels;
    info.container = format->iformat->name;
    info.codec = avcodec_get_name(stream->codecpar->codec_id);
    uncompressed = isUncompressed(stream->codecpar->codec_id);

    // A length the demuxer only guessed from the bit rate is not a length.
    containerFrames.reset();
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            containerFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, fileRate});
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            containerFrames = av_rescale(format->duration, fileRate, AV_TIME_BASE);
        }
    }
    // A length is a size read from the header, so the file's real size bounds it: a damaged header must not
    // make a caller reserve memory for audio the file cannot hold.
    if (containerFrames) {
        const int bits = av_get_bits_per_sample(stream->codecpar->codec_id);
        const double largest =
            bits > 0 ? static_cast<double>(fileSize) * 8 / (static_cast<double>(bits) * fileChannels)
                     : static_cast<double>(fileSize) * kLargestFramesPerByte;
        if (static_cast<double>(*containerFrames) > largest)
            containerFrames = static_cast<std::int64_t>(largest);
    }
    info.frameCount = containerFrames.value_or(0);
    // MP4 states the exact length of compressed audio, but the decoder also hands back the encoder's padding
    // of the last frame; the stated length ends the stream.
    endAt.reset();
    if (containerFrames && !uncompressed && std::string_view(info.container).starts_with("mov,")) {
        endAt = containerFrames;
    }

    outRate = requestedRate > 0 ? requestedRate : fileRate;
    outChannels = requestedChannels > 0 ? requestedChannels : fileChannels;
    av_channel_layout_uninit(&outLayout);
    if (outChannels == fileChannels) {
        outLayout = normalizedLayout(decoder->ch_layout);
    } else {
        outLayout = detail::layoutForCount(outChannels);
    }

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        throw std::bad_alloc();
}

void AudioFileReader::State::close() {
    resetStreamState();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    streamIndex = -1;
    av_channel_layout_uninit(&outLayout);
    info = {};
    containerFrames.reset();
}

void AudioFileReader::State::resetStreamState() {
    swr_free(&converter);
    av_channel_layout_uninit(&inLayout);
    inRate = 0;
    inFormat = AV_SAMPLE_FMT_NONE;
    expectedBefore = segmentInput = produced = 0;
    pending.clear();
    pendingOffset = 0;
    position = 0;
    lastFramePts = AV_NOPTS_VALUE;
    demuxEnded = finished = false;
    decodedFrames = 0;
    decodeErrors = consecutiveErrors = lastError = 0;
}

// ENOMEM counts too: FFmpeg reports a packet that states an impossible size that way, and it is named as
// the damage it is.
void AudioFileReader::State::noteDecodeError(int code) {
    ++decodeErrors;
    if (code == AVERROR(ENOMEM))
        code = AVERROR_INVALIDDATA;
    lastError = code;
    if (++consecutiveErrors > kMaxConsecutiveDecodeErrors) {
        fail(AudioFileErrorKind::decodeFailed,
             "Could not decode the audio in " + quotedPath(path) + ": " + ffmpegErrorText(code) + ".");
    }
}

// Decodes and converts one more frame into `pending`; false once the decoder has given everything.
bool AudioFileReader::State::decodeNextFrame() {
    for (;;) {
        int rc = avcodec_receive_frame(decoder, frame);
        if (rc == 0) {
            consecutiveErrors = 0;
            if (endAt) {
                const std::int64_t left = *endAt - decodedFrames;
                if (left <= 0) {
                    av_frame_unref(frame);
                    continue;
                }
                if (frame->nb_samples > left)
                    frame->nb_samples = static_cast<int>(left);
            }
            decodedFrames += frame->nb_samples;
            lastFramePts = frame->best_effort_timestamp;
            convert(*frame);
            av_frame_unref(frame);
            return true;
        }
        if (rc == AVERROR_EOF)
            return false;
        if (rc != AVERROR(EAGAIN)) {
            noteDecodeError(rc);
            continue;
        }
        if (demuxEnded)
            return false;
        rc = av_read_frame(format, packet);
        if (rc == AVERROR(EAGAIN))
            continue;
        if (rc < 0) {
            // A file cut short or damaged at its end gives what was readable; a failing disk is an error.
            if (rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) {
                fail(AudioFileErrorKind::decodeFailed,
                     "Could not read the audio file " + quotedPath(path) + ": " + ffmpegErrorText(rc) + ".");
            }
            demuxEnded = true;
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        rc = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR(EAGAIN))
            noteDecodeError(rc);
    }
}

void AudioFileReader::State::configureConverter(const AVFrame& decoded, const AVChannelLayout& layout) {
    swr_free(&converter);
    int rc = swr_alloc_set_opts2(
        &converter, &outLayout, AV_SAMPLE_FMT_FLT, outRate, const_cast<AVChannelLayout*>(&layout),
        static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
    if (rc >= 0)
        rc = detail::setChannelMixing(converter, layout, outLayout);
    if (rc >= 0)
        rc = swr_init(converter);
    if (rc < 0) {
        if (rc == AVERROR(ENOMEM))
            throw std::bad_alloc();
        fail(AudioFileErrorKind::decodeFailed,
             "Could not convert the audio in " + quotedPath(path) + ": " + ffmpegErrorText(rc) + ".");
    }
    inRate = decoded.sample_rate;
    inFormat = static_cast<AVSampleFormat>(decoded.format);
    av_channel_layout_uninit(&inLayout);
    if (av_channel_layout_copy(&inLayout, &layout) < 0)
        throw std::bad_alloc();
}

void AudioFileReader::State::appendConverted(const uint8_t** input, int inputFrames) {
    const int room = swr_get_out_samples(converter, inputFrames);
    if (room < 0)
        fail(AudioFileErrorKind::decodeFailed, "Could not convert the audio in " + quotedPath(path) + ".");
    const std::size_t start = pending.size();
    pending.resize(start + static_cast<std::size_t>(room) * outChannels);
    auto* out = reinterpret_cast<uint8_t*>(pending.data() + start);
    const int made = swr_convert(converter, &out, room, input, inputFrames);
    if (made < 0) {
        pending.resize(start);
        fail(AudioFileErrorKind::decodeFailed,
             "Could not convert the audio in " + quotedPath(path) + ": " + ffmpegErrorText(made) + ".");
    }
    pending.resize(start + static_cast<std::size_t>(made) * outChannels);
    // Floating-point files can hold NaN or infinity, and a double beyond the float's range becomes one.
    if (!std::all_of(pending.begin() + static_cast<std::ptrdiff_t>(start), pending.end(),
                     [](float sample) { return std::isfinite(sample); })) {
        fail(AudioFileErrorKind::decodeFailed,
             "Could not decode the audio in " + quotedPath(path) + ": a sample is not a finite number.");
    }
    produced += made;
}

void AudioFileReader::State::drainConverter() {
    if (converter == nullptr)
        return;
    for (;;) {
        const std::int64_t before = produced;
        appendConverted(nullptr, 0);
        if (produced == before)
            break;
    }
}

void AudioFileReader::State::convert(const AVFrame& decoded) {
    if (decoded.nb_samples <= 0)
        return;
    AVChannelLayout layout = normalizedLayout(decoded.ch_layout);
    if (converter == nullptr || decoded.sample_rate != inRate || decoded.format != inFormat ||
        av_channel_layout_compare(&layout, &inLayout) != 0) {
        if (decoded.sample_rate <= 0 || decoded.sample_rate > kMaxSampleRate || layout.nb_channels <= 0 ||
            layout.nb_channels > kMaxChannels) {
            av_channel_layout_uninit(&layout);
            noteDecodeError(AVERROR_INVALIDDATA);
            return;
        }
        if (converter != nullptr) {
            drainConverter();
            expectedBefore += expectedFor(segmentInput, inRate);
            segmentInput = 0;
        }
        try {
            configureConverter(decoded, layout);
        } catch (...) {
            av_channel_layout_uninit(&layout);
            throw;
        }
    }
    av_channel_layout_uninit(&layout);
    segmentInput += decoded.nb_samples;
    appendConverted(const_cast<const uint8_t**>(decoded.extended_data), decoded.nb_samples);
}

void AudioFileReader::State::finishStream() {
    if (decodedFrames == 0 && decodeErrors > 0) {
        fail(AudioFileErrorKind::decodeFailed,
             "Could not decode the audio in " + quotedPath(path) + ": " + ffmpegErrorText(lastError) + ".");
    }
    if (converter != nullptr) {
        drainConverter();
        // The resampler's filter tail can leave a frame too many or too few; the length follows the rates.
        const std::int64_t expected = expectedBefore + expectedFor(segmentInput, inRate);
        if (produced > expected) {
            const auto surplus =
                std::min<std::size_t>(static_cast<std::size_t>(produced - expected), pendingFrames());
            pending.resize(pending.size() - surplus * outChannels);
            produced -= static_cast<std::int64_t>(surplus);
        } else if (produced < expected) {
            pending.resize(pending.size() + static_cast<std::size_t>(expected - produced) * outChannels,
                           0.0f);
            produced = expected;
        }
    }
    finished = true;
}

std::size_t AudioFileReader::State::read(float* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t available = pendingFrames();
        if (available == 0) {
            if (finished)
                break;
            pending.clear();
            pendingOffset = 0;
            if (!decodeNextFrame())
                finishStream();
            continue;
        }
        const std::size_t take = std::min(available, frames - done);
        std::copy_n(pending.data() + pendingOffset, take * outChannels, out + done * outChannels);
        pendingOffset += take * outChannels;
        done += take;
    }
    position += static_cast<std::int64_t>(done);
    return done;
}

// Jumps close to the target in uncompressed audio read at its own rate, where every packet's time stamp
// names its first sample exactly. False when no jump was tried; the caller then skips forward, from the start
// when the target lies behind.
bool AudioFileReader::State::seekUncompressed(std::int64_t target) {
    if (!uncompressed || outRate != info.sampleRate || io == nullptr ||
        !(io->seekable & AVIO_SEEKABLE_NORMAL)) {
        return false;
    }
    const AVStream* stream = format->streams[streamIndex];
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t timestamp = start + av_rescale_q(target, AVRational{1, outRate}, stream->time_base);
    if (av_seek_frame(format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(decoder);
    resetStreamState();
    if (!decodeNextFrame()) {
        finishStream();
        position = target;
        return true;
    }
    const std::int64_t landed =
        lastFramePts == AV_NOPTS_VALUE
            ? -1
            : av_rescale_q(lastFramePts - start, stream->time_base, AVRational{1, outRate});
    if (landed < 0 || landed > target) {
        // The jump missed; start over from the beginning and let the caller skip forward.
        close();
        open();
        return true;
    }
    position = landed;
    return true;
}

AudioFileReader::AudioFileReader(const std::filesystem::path& file, int sampleRate, int channels,
                                 AudioFileOrigin origin)
    : state_(std::make_unique<State>()) {
    if (sampleRate < 0 || sampleRate > kMaxSampleRate) {
        fail(AudioFileErrorKind::invalidArgument,
             "The sample rate " + std::to_string(sampleRate) + " Hz cannot be used.");
    }
    if (channels < 0 || channels > kMaxChannels) {
        fail(AudioFileErrorKind::invalidArgument,
             "A channel count of " + std::to_string(channels) + " cannot be used.");
    }
    state_->path = file;
    state_->requestedRate = sampleRate;
    state_->requestedChannels = channels;
    state_->origin = origin;
    state_->open();
}

AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;

int AudioFileReader::sampleRate() const {
    return state_->outRate;
}
int AudioFileReader::channels() const {
    return state_->outChannels;
}
const AudioFileInfo& AudioFileReader::fileInfo() const {
    return state_->info;
}
std::int64_t AudioFileReader::position() const {
    return state_->position;
}

std::optional<std::int64_t> AudioFileReader::frameCount() const {
    if (!state_->containerFrames)
        return std::nullopt;
    return state_->expectedFor(*state_->containerFrames, state_->info.sampleRate);
}

std::size_t AudioFileReader::read(std::span<float> interleaved) {
    state_->requireOpen();
    const auto channelCount = static_cast<std::size_t>(state_->outChannels);
    if (interleaved.size() < channelCount) {
        fail(AudioFileErrorKind::invalidArgument,
             "A read needs room for at least one frame of " + std::to_string(channelCount) + " channels.");
    }
    return state_->read(interleaved.data(), interleaved.size() / channelCount);
}

void AudioFileReader::seek(std::int64_t frame) {
    if (frame < 0)
        fail(AudioFileErrorKind::invalidArgument, "Cannot seek to frame " + std::to_string(frame) + ".");
    State& s = *state_;
    s.requireOpen();
    if (frame == s.position)
        return;
    const bool jumped = s.seekUncompressed(frame);
    if (!jumped && frame < s.position) {
        s.close();
        s.open();
    }
    std::vector<float> scratch(4096 * static_cast<std::size_t>(s.outChannels));
    while (s.position < frame) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(4096, frame - s.position));
        if (s.read(scratch.data(), want) == 0)
            break;
    }
}

AudioBuffer readAll(const std::filesystem::path& file, int sampleRate, int channels) {
    AudioFileReader reader(file, sampleRate, channels);
    AudioBuffer buffer;
    buffer.sampleRate = reader.sampleRate();
    buffer.channels = reader.channels();
    const auto channelCount = static_cast<std::size_t>(buffer.channels);
    if (const auto frames = reader.frameCount()) {
        // The container's word sizes the buffer once; an absurd header must not reserve absurd memory.
        constexpr std::int64_t kLargestReservation = std::int64_t{1} << 30; // floats
        const auto wanted = std::min<std::int64_t>((*frames + 1) * buffer.channels, kLargestReservation);
        buffer.samples.reserve(static_cast<std::size_t>(wanted));
    }
    // Blocks fill the reserved room first, so a correct length in the container means no reallocation.
    constexpr std::size_t kBlockFrames = 65536;
    for (;;) {
        const std::size_t start = buffer.samples.size();
        const std::size_t room = (buffer.samples.capacity() - start) / channelCount;
        const std::size_t block = room > 0 ? std::min(room, kBlockFrames) : kBlockFrames;
        buffer.samples.resize(start + block * channelCount);
        const std::size_t frames = reader.read(std::span<float>(buffer.samples).subspan(start));
        buffer.samples.resize(start + frames * channelCount);
        if (frames == 0)
            break;
    }
    return buffer;
}

AudioFileInfo probe(const std::filesystem::path& file, AudioFileOrigin origin) {
    AudioFileReader reader(file, 0, 0, origin);
    AudioFileInfo info = reader.fileInfo();
    if (!reader.frameCount()) {
        std::vector<float> scratch(65536 * static_cast<std::size_t>(reader.channels()));
        std::int64_t frames = 0;
        while (const std::size_t n = reader.read(scratch))
            frames += static_cast<std::int64_t>(n);
        info.frameCount = frames;
    }
    return info;
}

} // namespace platform::audio
