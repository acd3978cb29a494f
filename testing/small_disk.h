#pragma once

#include "platform/subprocess.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testing_support {

// A real file system of a few megabytes for one test, that fills up as a disk does: a tmpfs mounted in a
// private user and mount namespace (no root needed), kept by a holder process. This process, and every
// program it starts, reaches the disk through the holder's /proc/<pid>/root, so the code under test writes to
// it by path like any other folder. The disk goes with the object, and with the test process should that be
// killed: the holder ends at the end of its standard input, a pipe from this process.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        platform::SpawnOptions options;
        options.executable = "/usr/bin/unshare";
        options.arguments = {
            "--user",
            "--map-root-user",
            "--mount",
            "/bin/sh",
            "-c",
            "mount -t tmpfs -o size=\"$1\",mode=0700 lumaret-small-disk \"$0\" && echo mounted && "
            "exec cat >/dev/null",
            mountPoint_.path().string(),
            std::to_string(bytes)};
        options.environment = platform::currentEnvironment();
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::pipe();
        // In this process's view of the mount point, which the disk covers only in the holder's.
        options.standardError = platform::Redirect::file(mountPoint_ / "holder.log");
        holder_ = std::make_unique<platform::Subprocess>(options);
        const platform::ReadResult line = holder_->readLine(4096, kHangLimit);
        if (line.status != platform::IoStatus::ok || line.bytes != "mounted")
            throw std::runtime_error(
                "could not mount a small disk in a private namespace (unshare --user --mount): " + log());
        path_ = std::filesystem::path("/proc") / std::to_string(holder_->pid()) / "root" /
                mountPoint_.path().relative_path();
    }

    ~SmallDisk() {
        holder_->closeStandardInput();
        if (!holder_->waitFor(std::chrono::seconds(5)))
            holder_->kill();
    }

    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // The root of the disk, writable by this process.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Bytes that can still be written.
    std::uintmax_t available() const {
        struct statvfs status {};
        if (::statvfs(path_.c_str(), &status) != 0)
            throw std::runtime_error("statvfs " + path_.string() + ": " + std::strerror(errno));
        return static_cast<std::uintmax_t>(status.f_bavail) * status.f_frsize;
    }

    // Takes all but `leaving` bytes (rounded to whole pages by the file system) with a hidden filler file, so
    // that what is written next fills the disk; free() gives them back.
    void fill(std::size_t leaving = 0) {
        const std::filesystem::path filler = path_ / ".filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("open " + filler.string() + ": " + std::strerror(errno));
        const std::string block(64 * 1024, '\0');
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), block.size());
            if (written > 0)
                continue;
            if (written < 0 && errno == EINTR)
                continue;
            break; // ENOSPC: full
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const off_t kept = size > static_cast<off_t>(leaving) ? size - static_cast<off_t>(leaving) : 0;
        const bool shrunk = ::ftruncate(fd, kept) == 0;
        ::close(fd);
        if (!shrunk)
            throw std::runtime_error("ftruncate " + filler.string() + ": " + std::strerror(errno));
    }
    void free() {
        std::error_code ignored;
        std::filesystem::remove(path_ / ".filler", ignored);
    }

private:
    std::string log() const {
        try {
            return readFile(mountPoint_ / "holder.log");
        } catch (const std::exception&) {
            return {};
        }
    }

    TempDir mountPoint_;
    std::unique_ptr<platform::Subprocess> holder_;
    std::filesystem::path path_;
};

} // namespace testing_support
