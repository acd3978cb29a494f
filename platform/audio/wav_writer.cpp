#include "platform/audio/wav_writer.h"

#include "platform/file_descriptor.h"
#include "platform/quoted_path.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace platform::audio {
namespace {

static_assert(std::endian::native == std::endian::little, "WAV samples are written in the host's byte order");

constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 64;
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::uint64_t kLargestRiffSize = 0xFFFFFFFFu;

[[noreturn]] void failWrite(const std::filesystem::path& file, int error) {
    throw AudioFileError(
        AudioFileErrorKind::writeFailed,
        "Could not write the audio file " + quotedPath(file) + ": " + std::strerror(error) + ".", error);
}

void writeFully(int fd, const std::vector<unsigned char>& bytes, std::uint64_t offset,
                const std::filesystem::path& file) {
    if (!writeAllAt(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, offset))
        failWrite(file, errno);
}

void put16(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putTag(std::vector<unsigned char>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// The usual speaker positions for this many channels (WAVE_FORMAT_EXTENSIBLE's channel mask): 3.0, quad,
// 5.0, 5.1, 6.1 and 7.1; other counts name no positions.
std::uint32_t defaultChannelMask(int channels) {
    switch (channels) {
    case 3:
        return 0x7;
    case 4:
        return 0x33;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0x13F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

std::int16_t toInt16(float sample) {
    if (std::isnan(sample))
        return 0;
    const double scaled = static_cast<double>(sample) * 32768.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

} // namespace

WavWriter::WavWriter(const std::filesystem::path& file, int sampleRate, int channels, WavSampleFormat format)
    : path_(file), sampleRate_(sampleRate), channels_(channels), format_(format) {
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate) {
        throw AudioFileError(AudioFileErrorKind::invalidArgument,
                             "The sample rate " + std::to_string(sampleRate) + " Hz cannot be used.");
    }
    if (channels <= 0 || channels > kMaxChannels) {
        throw AudioFileError(AudioFileErrorKind::invalidArgument,
                             "A channel count of " + std::to_string(channels) + " cannot be used.");
    }
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        throw AudioFileError(
            AudioFileErrorKind::writeFailed,
            "Could not create the audio file " + quotedPath(file) + ": " + std::strerror(error) + ".", error);
    }
    buffer_.reserve(kBufferBytes);
    try {
        writeHeader();
    } catch (...) {
        ::close(std::exchange(fd_, -1));
        ::unlink(file.c_str());
        throw;
    }
}

WavWriter::~WavWriter() {
    try {
        close();
    } catch (...) {
    }
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : path_(std::move(other.path_)), sampleRate_(other.sampleRate_), channels_(other.channels_),
      format_(other.format_), fd_(std::exchange(other.fd_, -1)), frames_(other.frames_),
      buffer_(std::move(other.buffer_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        try {
            close();
        } catch (...) {
        }
        path_ = std::move(other.path_);
        sampleRate_ = other.sampleRate_;
        channels_ = other.channels_;
        format_ = other.format_;
        fd_ = std::exchange(other.fd_, -1);
        frames_ = other.frames_;
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

std::size_t WavWriter::headerSize() const {
    const bool extensible = channels_ > 2;
    const bool isFloat = format_ == WavSampleFormat::float32;
    const std::size_t formatChunk = extensible ? 40 : (isFloat ? 18 : 16);
    return 12 + 8 + formatChunk + (isFloat ? 12 : 0) + 8;
}

void WavWriter::writeHeader() {
    const bool extensible = channels_ > 2;
    const bool isFloat = format_ == WavSampleFormat::float32;
    const auto blockAlign = static_cast<std::uint32_t>(channels_ * bytesPerSample());
    const auto bits = static_cast<std::uint32_t>(bytesPerSample() * 8);
    // The header describes the samples already on disk, so the file is whole whenever it is patched.
    const std::uint64_t onDisk = static_cast<std::uint64_t>(frames_) * blockAlign - buffer_.size();
    const std::uint64_t framesOnDisk = onDisk / blockAlign;
    const std::uint32_t formatTag = extensible ? 0xFFFE : (isFloat ? 3 : 1);

    std::vector<unsigned char> header;
    header.reserve(headerSize());
    putTag(header, "RIFF");
    put32(header, static_cast<std::uint32_t>(headerSize() - 8 + onDisk));
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    put32(header, extensible ? 40 : (isFloat ? 18 : 16));
    put16(header, formatTag);
    put16(header, static_cast<std::uint32_t>(channels_));
    put32(header, static_cast<std::uint32_t>(sampleRate_));
    put32(header, static_cast<std::uint32_t>(sampleRate_) * blockAlign);
    put16(header, blockAlign);
    put16(header, bits);
    if (extensible) {
        put16(header, 22);
        put16(header, bits); // valid bits per sample
        put32(header, defaultChannelMask(channels_));
        // The sub-format GUID: the plain format tag followed by the fixed tail
        // 00000000-0010-8000-00AA00389B71.
        put32(header, isFloat ? 3 : 1);
        for (unsigned char byte : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
            header.push_back(byte);
        }
    } else if (isFloat) {
        put16(header, 0);
    }
    if (isFloat) {
        putTag(header, "fact");
        put32(header, 4);
        put32(header, static_cast<std::uint32_t>(framesOnDisk));
    }
    putTag(header, "data");
    put32(header, static_cast<std::uint32_t>(onDisk));
    writeFully(fd_, header, 0, path_);
}

void WavWriter::write(std::span<const float> interleaved) {
    if (fd_ < 0) {
        throw AudioFileError(AudioFileErrorKind::writeFailed,
                             "The audio file " + quotedPath(path_) + " is already closed.");
    }
    const auto channelCount = static_cast<std::size_t>(channels_);
    if (interleaved.size() % channelCount != 0) {
        throw AudioFileError(AudioFileErrorKind::invalidArgument,
                             std::to_string(interleaved.size()) +
                                 " samples are not a whole number of frames of " + std::to_string(channels_) +
                                 " channels.");
    }
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames_) * channelCount * bytesPerSample();
    const std::uint64_t addedBytes = interleaved.size() * bytesPerSample();
    if (headerSize() - 8 + dataBytes + addedBytes > kLargestRiffSize) {
        throw AudioFileError(AudioFileErrorKind::writeFailed,
                             "The audio file " + quotedPath(path_) +
                                 " cannot grow past the 4 GiB limit of a WAV file.");
    }
    for (const float sample : interleaved) {
        if (format_ == WavSampleFormat::int16) {
            put16(buffer_, static_cast<std::uint16_t>(toInt16(sample)));
        } else {
            unsigned char bytes[4];
            std::memcpy(bytes, &sample, 4);
            buffer_.insert(buffer_.end(), bytes, bytes + 4);
        }
    }
    frames_ += static_cast<std::int64_t>(interleaved.size() / channelCount);
    if (buffer_.size() >= kBufferBytes)
        writeBuffered();
}

void WavWriter::writeBuffered() {
    if (buffer_.empty())
        return;
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames_) * channels_ * bytesPerSample();
    const std::uint64_t onDisk = dataBytes - buffer_.size();
    writeFully(fd_, buffer_, headerSize() + onDisk, path_);
    buffer_.clear();
}

void WavWriter::flush() {
    if (fd_ < 0)
        return;
    writeBuffered();
    writeHeader();
}

void WavWriter::close() {
    if (fd_ < 0)
        return;
    // The descriptor is closed whatever happens; the first failure is reported.
    try {
        flush();
    } catch (...) {
        ::close(std::exchange(fd_, -1));
        throw;
    }
    int error = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0)
        error = errno;
    if (error != 0)
        failWrite(path_, error);
}

} // namespace platform::audio
