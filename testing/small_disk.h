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
#include <vector>

namespace testing_support {

// A file system mounted for one test in a private user and mount namespace (no root needed), kept by a
// holder process that runs `script` (a shell script given the mount point as $0 and `arguments` after it,
// which prints "mounted" once the file system is there and then waits for the end of its standard input).
// This process, and every program it starts, reaches the file system through the holder's
// /proc/<pid>/root, so the code under test uses it by path like any other folder. It goes with the object,
// and with the test process should that be killed: the holder's standard input is a pipe from this process.
class NamespacedMount {
public:
    NamespacedMount(const std::string& script, const std::vector<std::string>& arguments) {
        platform::SpawnOptions options;
        options.executable = "/usr/bin/unshare";
        options.arguments = {"--user", "--map-root-user",          "--mount", "/bin/sh", "-c",
                             script,   mountPoint_.path().string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = platform::currentEnvironment();
        options.standardInput = platform::Redirect::pipe();
        options.standardOutput = platform::Redirect::pipe();
        // In this process's view of the mount point, which the file system covers only in the holder's.
        options.standardError = platform::Redirect::file(mountPoint_ / "holder.log");
        holder_ = std::make_unique<platform::Subprocess>(options);
        const platform::ReadResult line = holder_->readLine(4096, kHangLimit);
        if (line.status != platform::IoStatus::ok || line.bytes != "mounted")
            throw std::runtime_error("could not mount a file system in a private namespace (unshare --user "
                                     "--mount): " +
                                     log());
        path_ = std::filesystem::path("/proc") / std::to_string(holder_->pid()) / "root" /
                mountPoint_.path().relative_path();
    }

    ~NamespacedMount() {
        holder_->closeStandardInput();
        if (!holder_->waitFor(std::chrono::seconds(5)))
            holder_->kill();
    }

    NamespacedMount(const NamespacedMount&) = delete;
    NamespacedMount& operator=(const NamespacedMount&) = delete;

    // The root of the file system, writable by this process.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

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

// A real file system of a few megabytes for one test, that fills up as a disk does: a tmpfs mounted in a
// private namespace (see NamespacedMount).
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes)
        : mount_("mount -t tmpfs -o size=\"$1\",mode=0700 lumaret-small-disk \"$0\" && echo mounted && "
                 "exec cat >/dev/null",
                 {std::to_string(bytes)}),
          path_(mount_.path()) {}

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
    NamespacedMount mount_;
    std::filesystem::path path_;
};

// A FAT file system through FUSE (fusefat over an image of `bytes` made by mkfs.fat) for one test, as a USB
// stick is mounted where no driver of the kernel is at hand: it keeps no permissions (every file shows 0700,
// a chmod answers ENOSYS), has no hard links (EPERM) and renames only without flags (EINVAL).
class FatDisk {
public:
    explicit FatDisk(std::size_t bytes)
        : mount_("PATH=\"$PATH:/usr/sbin:/sbin\"; truncate -s \"$2\" \"$1\" && mkfs.fat \"$1\" >/dev/null && "
                 "{ fusefat -f -o rw+,nonempty \"$1\" \"$0\" >&2 & } && "
                 "until grep -q \" $0 fuse\" /proc/self/mounts; do kill -0 $! || exit 1; sleep 0.05; done && "
                 "echo mounted && "
                 "cat >/dev/null; umount \"$0\"; wait",
                 {(image_.path() / "fat.img").string(), std::to_string(bytes)}) {}

    // The root of the file system, writable by this process.
    const std::filesystem::path& path() const { return mount_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return mount_ / name; }

private:
    TempDir image_;
    NamespacedMount mount_;
};

} // namespace testing_support
