#include "platform/audio/aac_m4a_writer.h"

#include "platform/audio/ffmpeg_support.h"
#include "platform/quoted_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace platform::audio {
namespace {

using detail::ffmpegErrorText;

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kDefaultBitRatePerChannel = 64000;
// Microseconds of audio in a fragment of the fragmented layout: what a crash can lose of the file.
constexpr const char* kFragmentDuration = "1000000";

[[noreturn]] void failArgument(const std::string& message) {
    throw AudioFileError(AudioFileErrorKind::invalidArgument, message);
}

struct Output {
    int fd = -1;
    int error = 0; // errno of the first failed write or seek
};

// FFmpeg 7 made the written buffer const.
#if LIBAVFORMAT_VERSION_MAJOR < 61
using WriteBuffer = uint8_t*;
#else
using WriteBuffer = const uint8_t*;
#endif

int writeToFile(void* opaque, WriteBuffer data, int size) {
    auto* output = static_cast<Output*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t n = ::write(output->fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (output->error == 0)
                output->error = errno;
            return AVERROR(errno);
        }
        data += n;
        left -= static_cast<int>(n);
    }
    return size;
}

int64_t seekInOutput(void* opaque, int64_t offset, int whence) {
    auto* output = static_cast<Output*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(output->fd, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(output->fd, offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
        if (output->error == 0)
            output->error = errno;
        return AVERROR(errno);
    }
    return at;
}

// The speaker layouts of AAC's channel configurations, for FFmpeg versions whose encoder does not list them.
std::uint64_t aacChannelMask(int channels) {
    switch (channels) {
    case 1:
        return AV_CH_LAYOUT_MONO;
    case 2:
        return AV_CH_LAYOUT_STEREO;
    case 3:
        return AV_CH_LAYOUT_SURROUND;
    case 4:
        return AV_CH_LAYOUT_4POINT0;
    case 5:
        return AV_CH_LAYOUT_5POINT0_BACK;
    case 6:
        return AV_CH_LAYOUT_5POINT1_BACK;
    case 8:
        return AV_CH_LAYOUT_7POINT1_WIDE_BACK;
    default:
        return 0;
    }
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

} // namespace

struct AacM4aWriter::State {
    std::filesystem::path path;
    int sampleRate = 0;
    int channels = 0;
    M4aLayout fileLayout = M4aLayout::indexedAtEnd;
    Output output;
    AVIOContext* io = nullptr;
    AVFormatContext* muxer = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::size_t frameSize = 1024; // the encoder's frame length in frames
    std::vector<float> pending;   // interleaved frames of an encoder frame not yet complete
    std::int64_t framesWritten = 0;
    std::int64_t framesEncoded = 0;

    ~State() { release(); }

    void open(int bitRate);
    void encode(const float* interleaved, int frames);
    void sendToEncoder(const AVFrame* input);
    void finish();
    void release();
    [[noreturn]] void failWrite(const std::string& what, int code) const {
        const std::string reason = output.error != 0 ? std::strerror(output.error) : ffmpegErrorText(code);
        throw AudioFileError(AudioFileErrorKind::writeFailed,
                             what + " " + quotedPath(path) + ": " + reason + ".", output.error);
    }
};

void AacM4aWriter::State::open(int bitRate) {
    detail::quietFfmpegLogging();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throw AudioFileError(AudioFileErrorKind::writeFailed, "The AAC encoder is not available.");
    }
    bool rateSupported = codec->supported_samplerates == nullptr;
    for (const int* rate = codec->supported_samplerates; rate != nullptr && *rate != 0; ++rate) {
        rateSupported = rateSupported || *rate == sampleRate;
    }
    if (!rateSupported || sampleRate <= 0) {
        failArgument("AAC cannot be encoded at " + std::to_string(sampleRate) + " Hz.");
    }
    AVChannelLayout layout{};
    if (codec->ch_layouts != nullptr) {
        // The encoder names the speaker layouts it can hold; take the one with this many channels.
        for (const AVChannelLayout* candidate = codec->ch_layouts; candidate->nb_channels != 0; ++candidate) {
            if (candidate->nb_channels == channels) {
                if (av_channel_layout_copy(&layout, candidate) < 0)
                    throw std::bad_alloc();
                break;
            }
        }
    } else if (const std::uint64_t mask = aacChannelMask(channels); mask != 0) {
        av_channel_layout_from_mask(&layout, mask);
    }
    if (layout.nb_channels == 0)
        failArgument("AAC cannot hold " + std::to_string(channels) + " channels.");
    if (bitRate < 0)
        failArgument("The bit rate " + std::to_string(bitRate) + " cannot be used.");

    output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output.fd < 0) {
        av_channel_layout_uninit(&layout);
        throw AudioFileError(AudioFileErrorKind::writeFailed, "Could not create the audio file " +
                                                                  quotedPath(path) + ": " +
                                                                  std::strerror(errno) + ".");
    }

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr)
        throw std::bad_alloc();
    io = avio_alloc_context(buffer, kIoBufferSize, 1, &output, nullptr, writeToFile, seekInOutput);
    if (io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // "ipod" is FFmpeg's name for the M4A flavour of the MP4 container.
    int rc = avformat_alloc_output_context2(&muxer, nullptr, "ipod", nullptr);
    if (rc < 0)
        failWrite("Could not create the audio file", rc);
    muxer->pb = io;
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer->io_open = refuseNestedOpen;

    encoder = avcodec_alloc_context3(codec);
    if (encoder == nullptr)
        throw std::bad_alloc();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRate;
    encoder->ch_layout = layout; // the context owns it from here
    encoder->bit_rate =
        bitRate > 0 ? bitRate : static_cast<std::int64_t>(kDefaultBitRatePerChannel) * channels;
    encoder->time_base = AVRational{1, sampleRate};
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(encoder, codec, nullptr);
    if (rc < 0)
        failWrite("Could not start encoding", rc);

    stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr)
        throw std::bad_alloc();
    rc = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (rc < 0)
        failWrite("Could not start encoding", rc);
    stream->time_base = encoder->time_base;
    AVDictionary* options = nullptr;
    if (fileLayout == M4aLayout::fragmented) {
        // An empty index first, then an index ahead of each fragment's samples, each counted from its own
        // start so that no fragment depends on what follows it.
        if (av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0) < 0 ||
            av_dict_set(&options, "frag_duration", kFragmentDuration, 0) < 0) {
            av_dict_free(&options);
            throw std::bad_alloc();
        }
    }
    rc = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (rc < 0)
        failWrite("Could not write the audio file", rc);

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (frame == nullptr || packet == nullptr)
        throw std::bad_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    if (encoder->frame_size > 0)
        frameSize = static_cast<std::size_t>(encoder->frame_size);
    frame->nb_samples = static_cast<int>(frameSize);
    if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0)
        throw std::bad_alloc();
    rc = av_frame_get_buffer(frame, 0);
    if (rc < 0)
        throw std::bad_alloc();
}

void AacM4aWriter::State::sendToEncoder(const AVFrame* input) {
    int rc = avcodec_send_frame(encoder, input);
    if (rc < 0)
        failWrite("Could not encode audio for", rc);
    for (;;) {
        rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            failWrite("Could not encode audio for", rc);
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(muxer, packet); // takes the packet's data and resets it
        if (rc < 0)
            failWrite("Could not write the audio file", rc);
    }
}

// Encodes one encoder frame (at most its frame size) of interleaved samples.
void AacM4aWriter::State::encode(const float* interleaved, int frames) {
    frame->nb_samples = static_cast<int>(frameSize);
    if (av_frame_make_writable(frame) < 0)
        throw std::bad_alloc();
    frame->nb_samples = frames;
    for (int c = 0; c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < frames; ++i) {
            const float sample = interleaved[static_cast<std::size_t>(i) * channels + c];
            plane[i] = std::isfinite(sample) ? sample : 0.0f;
        }
    }
    frame->pts = framesEncoded;
    framesEncoded += frames;
    sendToEncoder(frame);
}

void AacM4aWriter::State::finish() {
    const auto channelCount = static_cast<std::size_t>(channels);
    const auto leftover = static_cast<int>(pending.size() / channelCount);
    if (leftover > 0)
        encode(pending.data(), leftover);
    pending.clear();
    sendToEncoder(nullptr);
    int rc = av_write_trailer(muxer);
    if (rc < 0)
        failWrite("Could not finish the audio file", rc);
    avio_flush(io);
    if (io->error < 0)
        failWrite("Could not write the audio file", io->error);
    if (::fsync(output.fd) != 0) {
        output.error = errno;
        failWrite("Could not write the audio file", AVERROR(errno));
    }
    const int fd = output.fd;
    output.fd = -1;
    if (::close(fd) != 0) {
        output.error = errno;
        failWrite("Could not write the audio file", AVERROR(errno));
    }
}

void AacM4aWriter::State::release() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    avformat_free_context(muxer);
    muxer = nullptr;
    stream = nullptr;
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (output.fd >= 0)
        ::close(output.fd);
    output.fd = -1;
}

AacM4aWriter::AacM4aWriter(const std::filesystem::path& file, int sampleRate, int channels, int bitRate,
                           M4aLayout layout)
    : state_(std::make_unique<State>()) {
    state_->path = file;
    state_->sampleRate = sampleRate;
    state_->channels = channels;
    state_->fileLayout = layout;
    try {
        state_->open(bitRate);
    } catch (...) {
        // A file this writer created but could not start is not left behind.
        const bool created = state_->output.fd >= 0;
        state_->release();
        if (created)
            ::unlink(file.c_str());
        throw;
    }
}

AacM4aWriter::~AacM4aWriter() {
    try {
        close();
    } catch (...) {
    }
}

AacM4aWriter::AacM4aWriter(AacM4aWriter&&) noexcept = default;

AacM4aWriter& AacM4aWriter::operator=(AacM4aWriter&& other) noexcept {
    if (this != &other) {
        try {
            close();
        } catch (...) {
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

void AacM4aWriter::write(std::span<const float> interleaved) {
    if (!state_ || state_->muxer == nullptr) {
        throw AudioFileError(AudioFileErrorKind::writeFailed, "The audio file is already closed.");
    }
    State& s = *state_;
    const auto channelCount = static_cast<std::size_t>(s.channels);
    if (interleaved.size() % channelCount != 0) {
        throw AudioFileError(AudioFileErrorKind::invalidArgument,
                             std::to_string(interleaved.size()) +
                                 " samples are not a whole number of frames of " +
                                 std::to_string(s.channels) + " channels.");
    }
    const float* data = interleaved.data();
    std::size_t frames = interleaved.size() / channelCount;
    s.framesWritten += static_cast<std::int64_t>(frames);
    // Whole encoder frames go straight from the caller's block; only a partial frame waits in `pending`.
    if (!s.pending.empty()) {
        const std::size_t take = std::min(s.frameSize - s.pending.size() / channelCount, frames);
        s.pending.insert(s.pending.end(), data, data + take * channelCount);
        data += take * channelCount;
        frames -= take;
        if (s.pending.size() / channelCount < s.frameSize)
            return;
        s.encode(s.pending.data(), static_cast<int>(s.frameSize));
        s.pending.clear();
    }
    for (; frames >= s.frameSize; frames -= s.frameSize, data += s.frameSize * channelCount) {
        s.encode(data, static_cast<int>(s.frameSize));
    }
    s.pending.insert(s.pending.end(), data, data + frames * channelCount);
    if (s.fileLayout == M4aLayout::fragmented) {
        // The muxer hands over a fragment only when it is complete; the buffer holds nothing else.
        avio_flush(s.io);
        if (s.io->error < 0)
            s.failWrite("Could not write the audio file", s.io->error);
    }
}

void AacM4aWriter::close() {
    if (!state_ || state_->muxer == nullptr)
        return;
    try {
        state_->finish();
    } catch (...) {
        state_->release();
        throw;
    }
    state_->release();
}

std::int64_t AacM4aWriter::frameCount() const {
    return state_ ? state_->framesWritten : 0;
}
int AacM4aWriter::sampleRate() const {
    return state_ ? state_->sampleRate : 0;
}
int AacM4aWriter::channels() const {
    return state_ ? state_->channels : 0;
}

} // namespace platform::audio
