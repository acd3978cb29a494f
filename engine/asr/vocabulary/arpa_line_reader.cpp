#include "engine/asr/vocabulary/arpa_line_reader.h"

#include "platform/error.h"
#include "platform/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvenna {
namespace {

constexpr std::size_t kChunkSize = 65536;

} // namespace

std::unique_ptr<ARPALineReader> ARPALineReader::open(const std::filesystem::path& file) {
    platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
        return nullptr;
    return std::unique_ptr<ARPALineReader>(new ARPALineReader(std::move(fd)));
}

ARPALineReader::Line ARPALineReader::finish(std::string bytes) const {
    if (!platform::unicode::isValidUtf8(bytes))
        return Line{std::move(bytes), false};
    return Line{std::string(platform::unicode::trimmed(bytes)), true};
}

std::optional<ARPALineReader::Line> ARPALineReader::readLine() {
    while (true) {
        const auto newline = buffer_.find('\n', consumed_);
        if (newline != std::string::npos) {
            std::string bytes = buffer_.substr(consumed_, newline - consumed_);
            consumed_ = newline + 1;
            return finish(std::move(bytes));
        }
        if (eof_) {
            if (consumed_ >= buffer_.size())
                return std::nullopt;
            std::string bytes = buffer_.substr(consumed_);
            buffer_.clear();
            consumed_ = 0;
            return finish(std::move(bytes));
        }
        buffer_.erase(0, consumed_);
        consumed_ = 0;
        char chunk[kChunkSize];
        ssize_t count = 0;
        do {
            count = ::read(fd_.get(), chunk, sizeof chunk);
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            platform::throwErrno("read");
        if (count == 0)
            eof_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

} // namespace corvenna
