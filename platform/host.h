#pragma once

#include <optional>
#include <string>

// Facts about the running kernel and processors, for diagnostics.
namespace platform::host {

// The fields of uname(2).
struct KernelIdentity {
    std::string systemName; // "Linux"
    std::string release;    // "6.1.0-18-amd64"
    std::string version;    // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    std::string machine;    // "x86_64"
};

// No value when uname(2) fails.
std::optional<KernelIdentity> kernelIdentity();

// Processors online now, and processors configured in the system (online or not); at least 1 each.
unsigned onlineProcessorCount();
unsigned configuredProcessorCount();
// Processors the calling thread may run on (its affinity mask, sched_getaffinity(2)); at least 1. Falls back
// to the online count when the mask cannot be read.
unsigned usableProcessorCount();

} // namespace platform::host
