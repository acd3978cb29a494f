#include "engine/foundation/system_info.h"

#include "platform/host.h"

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace corvenna {
namespace {

std::optional<std::string> readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmedAscii(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls `visit(key, value)` for every "key<separator>value" line, both trimmed; stops when it returns true.
template <class Visit> void forEachField(std::string_view text, char separator, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto at = line.find(separator);
        if (at == std::string_view::npos)
            continue;
        if (visit(trimmedAscii(line.substr(0, at)), trimmedAscii(line.substr(at + 1))))
            return;
    }
}

// "123456 kB" in bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end == value.data())
        return std::nullopt;
    if (trimmedAscii(std::string_view(end, value.data() + value.size() - end)) != "kB")
        return std::nullopt;
    if (count > UINT64_MAX / 1024)
        return std::nullopt;
    return count * 1024;
}

std::optional<std::uint64_t> ownStatusBytes(std::string_view field) {
    const auto status = readText("/proc/self/status");
    if (!status)
        return std::nullopt;
    return host_text::statusBytes(*status, field);
}

constexpr std::string_view kBuiltArchitecture =
#if defined(__aarch64__)
    "arm64";
#elif defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "i386";
#else
    "unknown";
#endif

} // namespace

namespace host_text {

std::optional<std::string> cpuBrand(std::string_view cpuinfo) {
    std::optional<std::string> brand;
    forEachField(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
        if (key != "model name")
            return false;
        if (!value.empty())
            brand = std::string(value);
        return true;
    });
    return brand;
}

std::optional<std::uint64_t> totalMemoryBytes(std::string_view meminfo) {
    return statusBytes(meminfo, "MemTotal");
}

std::optional<std::uint64_t> statusBytes(std::string_view status, std::string_view field) {
    std::optional<std::uint64_t> bytes;
    forEachField(status, ':', [&](std::string_view key, std::string_view value) {
        if (key != field)
            return false;
        bytes = kilobytes(value);
        return true;
    });
    return bytes;
}

std::optional<std::string> osPrettyName(std::string_view osRelease) {
    std::optional<std::string> name;
    forEachField(osRelease, '=', [&](std::string_view key, std::string_view value) {
        if (key != "PRETTY_NAME")
            return false;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty())
            name = std::string(value);
        return true;
    });
    return name;
}

std::optional<std::string> firmwareText(std::string_view bytes) {
    const auto text = trimmedAscii(bytes.substr(0, bytes.find('\0')));
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

std::string byteCount(std::uint64_t bytes) {
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static constexpr std::array<std::string_view, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two; trailing zeros dropped.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    std::string number(text, end);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    return number + " " + std::string(units[unit]);
}

} // namespace host_text

std::string HostFacts::summary() const {
    return "Linux " + osVersion + ", arch=" + architecture + ", chip=" + chip +
           ", cores=" + std::to_string(activeCores) + "/" + std::to_string(totalCores) +
           ", mem=" + (memoryBytes ? host_text::byteCount(*memoryBytes) : std::string("unknown")) +
           ", rosetta=" + (translated ? "true" : "false");
}

bool SystemInfo::isAppleSilicon() {
    return kBuiltArchitecture == "arm64";
}

bool SystemInfo::isIntelMac() {
    return !isAppleSilicon();
}

HostFacts SystemInfo::hostFacts() {
    HostFacts facts;
    const auto kernel = platform::host::kernelIdentity();
    facts.osVersion = kernel ? kernel->release : std::string("unknown");
    if (const auto osRelease = readText("/etc/os-release")) {
        if (const auto name = host_text::osPrettyName(*osRelease))
            facts.osVersion += " (" + *name + ")";
    }
    facts.architecture = std::string(kBuiltArchitecture);

    std::optional<std::string> chip;
    if (const auto cpuinfo = readText("/proc/cpuinfo"))
        chip = host_text::cpuBrand(*cpuinfo);
    // The machine model: the device tree on ARM boards, the firmware's product name on PCs.
    for (const char* model : {"/proc/device-tree/model", "/sys/devices/virtual/dmi/id/product_name"}) {
        if (chip)
            break;
        if (const auto bytes = readText(model))
            chip = host_text::firmwareText(*bytes);
    }
    facts.chip = chip.value_or("UnknownChip");

    facts.activeCores = platform::host::onlineProcessorCount();
    facts.totalCores = platform::host::configuredProcessorCount();
    if (const auto meminfo = readText("/proc/meminfo"))
        facts.memoryBytes = host_text::totalMemoryBytes(*meminfo);
    return facts;
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    return ownStatusBytes("VmRSS");
}

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    return ownStatusBytes("VmHWM");
}

void SystemInfo::logOnce(const AppLogger& logger) {
    SystemInfoReporter::shared().logOnce(logger);
}

SystemInfoReporter& SystemInfoReporter::shared() {
    static auto* reporter = new SystemInfoReporter; // lives until the process ends
    return *reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
    std::lock_guard lock(mutex_);
    if (didLog_)
        return;
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

bool SystemInfoReporter::didLog() const {
    std::lock_guard lock(mutex_);
    return didLog_;
}

} // namespace corvenna
