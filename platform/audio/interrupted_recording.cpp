#include "platform/audio/interrupted_recording.h"

#include "platform/file_descriptor.h"
#include "platform/quoted_path.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::audio {
namespace {

constexpr std::uint64_t kLargestRiffSize = 0xFFFFFFFFu;
// Far more than any header WavWriter writes; a data chunk not found within it is not one of its files.
constexpr std::size_t kWavHeaderLimit = 4096;

struct OpenedFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

OpenedFile openForMending(const std::filesystem::path& file, Mending mending) {
    FileDescriptor fd(
        ::open(file.c_str(), (mending == Mending::mend ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = fd.get() < 0 ? errno : EINVAL;
        throw AudioFileError(AudioFileErrorKind::cannotOpen, "Could not open the audio file " +
                                                                 quotedPath(file) + ": " +
                                                                 std::strerror(error) + ".");
    }
    return {std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

[[noreturn]] void failMending(const std::filesystem::path& file, int error) {
    throw AudioFileError(AudioFileErrorKind::writeFailed, "Could not repair the audio file " +
                                                              quotedPath(file) + ": " + std::strerror(error) +
                                                              ".");
}

// Up to `size` bytes from `offset`; fewer only at the end of the file.
std::string readAt(const OpenedFile& opened, std::uint64_t offset, std::size_t size,
                   const std::filesystem::path& file) {
    std::optional<std::string> bytes = readUpTo(opened.fd.get(), offset, size);
    if (!bytes) {
        const int error = errno;
        throw AudioFileError(AudioFileErrorKind::cannotOpen, "Could not read the audio file " +
                                                                 quotedPath(file) + ": " +
                                                                 std::strerror(error) + ".");
    }
    return std::move(*bytes);
}

// Cuts the file after `length` bytes when it is longer, and puts what was changed on the disk.
void endAt(const OpenedFile& opened, std::uint64_t length, const std::filesystem::path& file) {
    if (opened.size > length && ::ftruncate(opened.fd.get(), static_cast<off_t>(length)) != 0)
        failMending(file, errno);
    if (::fsync(opened.fd.get()) != 0)
        failMending(file, errno);
}

// The bytes read, as the numbers they are.
const unsigned char* bytesOf(const std::string& read) {
    return reinterpret_cast<const unsigned char*>(read.data());
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

std::string asLittleEndian32(std::uint64_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
}

bool isTag(const unsigned char* bytes, std::string_view tag) {
    return std::memcmp(bytes, tag.data(), 4) == 0;
}

// Where a WAV file's header says what.
struct WavLayout {
    std::uint32_t blockAlign = 0;
    std::optional<std::uint64_t> factCount; // offset of the "fact" chunk's frame count
    std::uint64_t dataSize = 0;             // offset of the data chunk's size
    std::uint64_t dataStart = 0;            // offset of the first byte of audio
};

std::optional<WavLayout> wavLayout(const std::string& header) {
    if (header.size() < 12 || !isTag(bytesOf(header), "RIFF") || !isTag(bytesOf(header) + 8, "WAVE"))
        return std::nullopt;
    WavLayout layout;
    for (std::size_t at = 12; at + 8 <= header.size();) {
        const unsigned char* chunk = bytesOf(header) + at;
        const std::uint64_t size = littleEndian32(chunk + 4);
        if (isTag(chunk, "data")) {
            layout.dataSize = at + 4;
            layout.dataStart = at + 8;
            if (layout.blockAlign == 0)
                return std::nullopt;
            return layout;
        }
        if (isTag(chunk, "fmt ")) {
            if (size < 16 || at + 8 + 16 > header.size())
                return std::nullopt;
            layout.blockAlign = chunk[20] | static_cast<std::uint32_t>(chunk[21]) << 8;
        } else if (isTag(chunk, "fact") && size >= 4) {
            layout.factCount = at + 8;
        }
        at += 8 + size + (size & 1); // chunks are padded to an even length
    }
    return std::nullopt;
}

} // namespace

InterruptedRecording completeInterruptedWav(const std::filesystem::path& file, Mending mending) {
    const OpenedFile opened = openForMending(file, mending);
    const std::string header = readAt(opened, 0, kWavHeaderLimit, file);
    const std::optional<WavLayout> layout = wavLayout(header);
    if (!layout || layout->dataStart > opened.size)
        return InterruptedRecording::unknown;
    const std::uint64_t frames = (opened.size - layout->dataStart) / layout->blockAlign;
    const std::uint64_t dataBytes = frames * layout->blockAlign;
    const std::uint64_t riffSize = layout->dataStart - 8 + dataBytes;
    if (riffSize > kLargestRiffSize)
        return InterruptedRecording::unknown;
    if (frames == 0)
        return InterruptedRecording::empty;

    const auto stated = [&header](std::uint64_t offset) { return littleEndian32(bytesOf(header) + offset); };
    const bool whole = opened.size == layout->dataStart + dataBytes && stated(4) == riffSize &&
                       stated(layout->dataSize) == dataBytes &&
                       (!layout->factCount || stated(*layout->factCount) == frames);
    if (whole)
        return InterruptedRecording::whole;
    if (mending == Mending::examine)
        return InterruptedRecording::readable;
    const auto put = [&](std::uint64_t offset, std::uint64_t value) {
        if (!writeAllAt(opened.fd.get(), asLittleEndian32(value), offset))
            failMending(file, errno);
    };
    put(4, riffSize);
    put(layout->dataSize, dataBytes);
    if (layout->factCount)
        put(*layout->factCount, frames);
    endAt(opened, layout->dataStart + dataBytes, file);
    return InterruptedRecording::readable;
}

InterruptedRecording completeInterruptedM4a(const std::filesystem::path& file, Mending mending) {
    const OpenedFile opened = openForMending(file, mending);
    bool index = false;     // the "moov" box: first in a fragmented file, last in one indexed at its end
    bool audio = false;     // a whole box of samples ("mdat") with something in it
    bool closed = false;    // the last box is the one a writer's close() writes last: the index at the end
                            // ("moov"), or a fragmented file's index of its fragments ("mfra")
    std::uint64_t kept = 0; // where the file can end: after its last whole box that is no fragment's index
    std::uint64_t at = 0;
    while (at < opened.size) {
        const std::string read = readAt(opened, at, 16, file);
        const unsigned char* head = bytesOf(read);
        if (read.size() < 8)
            break;
        std::uint64_t size = bigEndian(head, 4);
        std::uint64_t headerSize = 8;
        if (size == 1) { // the size follows as 64 bits
            if (read.size() < 16)
                break;
            size = bigEndian(head + 8, 8);
            headerSize = 16;
        } else if (size == 0) { // the box runs to the end of the file
            size = opened.size - at;
        }
        if (size < headerSize || size > opened.size - at)
            break; // written in part, or no box at all
        const unsigned char* type = head + 4;
        if (at == 0 && !isTag(type, "ftyp"))
            return InterruptedRecording::unknown;
        at += size;
        closed = isTag(type, "mfra") || (isTag(type, "moov") && audio);
        if (isTag(type, "moof"))
            continue; // a fragment's index counts only with the samples after it
        if (isTag(type, "moov"))
            index = true;
        else if (isTag(type, "mdat") && size > headerSize)
            audio = true;
        kept = at;
    }
    if (!index)
        return InterruptedRecording::unknown;
    if (audio && closed && kept == opened.size)
        return InterruptedRecording::whole;
    if (kept < opened.size && mending == Mending::mend)
        endAt(opened, kept, file);
    return audio ? InterruptedRecording::readable : InterruptedRecording::empty;
}

} // namespace platform::audio
