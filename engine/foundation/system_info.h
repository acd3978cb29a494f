#pragma once

#include "engine/foundation/app_logger.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The facts of the one-line host summary.
struct HostFacts {
    std::string osVersion;    // kernel release, with the distribution's name when /etc/os-release gives one
    std::string architecture; // the architecture the program is built for
    std::string chip;         // processor brand, else the machine model, else "UnknownChip"
    unsigned activeCores = 0;
    unsigned totalCores = 0;
    std::optional<std::uint64_t> memoryBytes;
    bool translated = false; // always false here: Linux runs no translated processes of ours

    // "Linux <os>, arch=<a>, chip=<c>, cores=<active>/<total>, mem=<m>, rosetta=<true|false>"
    std::string summary() const;
};

// Facts about the computer the engine runs on, from /proc, /sys and uname(2).
class SystemInfo {
public:
    SystemInfo() = delete;

    static bool isAppleSilicon(); // built for arm64 (aarch64)
    static bool isIntelMac();     // the opposite

    static HostFacts hostFacts();
    static std::string summary() { return hostFacts().summary(); }

    // VmRSS and VmHWM of /proc/self/status, in bytes; no value when it cannot be read.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // Logs "Host environment: " and the summary at info level, the first time any engine calls it in the
    // process; every later call does nothing.
    static void logOnce(const AppLogger& logger);
};

// Makes sure the host summary is logged once: the check and the logging happen under one lock, so two engines
// starting together cannot both log. The flag is never reset.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();

    void logOnce(const AppLogger& logger);
    bool didLog() const;

private:
    mutable std::mutex mutex_;
    bool didLog_ = false;
};

// The readers behind SystemInfo, over the text of the files they read.
namespace host_text {

// The value of the first "model name" line of /proc/cpuinfo.
std::optional<std::string> cpuBrand(std::string_view cpuinfo);
// MemTotal of /proc/meminfo, in bytes.
std::optional<std::uint64_t> totalMemoryBytes(std::string_view meminfo);
// A "kB" field of /proc/<pid>/status ("VmRSS", "VmHWM"), in bytes.
std::optional<std::uint64_t> statusBytes(std::string_view status, std::string_view field);
// PRETTY_NAME of /etc/os-release, unquoted.
std::optional<std::string> osPrettyName(std::string_view osRelease);
// The text up to the first NUL (device-tree and DMI files), trimmed of surrounding white space; no value
// when nothing is left.
std::optional<std::string> firmwareText(std::string_view bytes);
// A byte count in binary (1024-based) units: "512 bytes", "64 KB", "1.5 MB", "15.62 GB".
std::string byteCount(std::uint64_t bytes);

} // namespace host_text

} // namespace corvenna
