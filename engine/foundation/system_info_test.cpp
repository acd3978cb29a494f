#include "engine/foundation/system_info.h"
#include "platform/log_sinks.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

namespace sinks = platform::log_sinks;
using testing_support::LogRecorder;

TEST(HostText, ReadsTheFieldsOfProcFiles) {
    const std::string cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nflags\t\t: fpu vme\n\n"
                                "processor\t: 1\nmodel name\t: Other\n";
    EXPECT_EQ(host_text::cpuBrand(cpuinfo), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(host_text::cpuBrand("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n"),
              std::nullopt);
    EXPECT_EQ(host_text::cpuBrand("model name\t:\n"), std::nullopt);

    const std::string meminfo = "MemTotal:       16303852 kB\nMemFree:         1216628 kB\n";
    EXPECT_EQ(host_text::totalMemoryBytes(meminfo), 16303852ULL * 1024);
    EXPECT_EQ(host_text::totalMemoryBytes("MemFree: 12 kB\n"), std::nullopt);
    EXPECT_EQ(host_text::totalMemoryBytes("MemTotal: lots\n"), std::nullopt);
    EXPECT_EQ(host_text::totalMemoryBytes("MemTotal: 12 MB\n"), std::nullopt);

    const std::string status =
        "Name:\tengine_tests\nVmPeak:\t  300000 kB\nVmHWM:\t   20480 kB\nVmRSS:\t   10240 kB\n"
        "Threads:\t1\n";
    EXPECT_EQ(host_text::statusBytes(status, "VmRSS"), 10240ULL * 1024);
    EXPECT_EQ(host_text::statusBytes(status, "VmHWM"), 20480ULL * 1024);
    EXPECT_EQ(host_text::statusBytes("Name:\tkthreadd\n", "VmRSS"), std::nullopt);

    EXPECT_EQ(host_text::osPrettyName(
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(host_text::osPrettyName("PRETTY_NAME=Alpine\n"), "Alpine");
    EXPECT_EQ(host_text::osPrettyName("ID=debian\n"), std::nullopt);

    EXPECT_EQ(host_text::firmwareText(std::string("Raspberry Pi 4 Model B Rev 1.4\0", 32)),
              "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_EQ(host_text::firmwareText("Standard PC (Q35 + ICH9, 2009)\n"), "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(host_text::firmwareText(std::string("\0junk", 5)), std::nullopt);
    EXPECT_EQ(host_text::firmwareText(" \n"), std::nullopt);
}

TEST(HostText, ByteCountsInBinaryUnits) {
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1024 * 1024, "1 MB"},
        {1024 * 1024 * 3 / 2, "1.5 MB"},
        {16ULL << 30, "16 GB"},
        {16303852ULL * 1024, "15.55 GB"},
        {2ULL << 40, "2 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(host_text::byteCount(bytes), text) << bytes;
}

TEST(HostFacts, SummaryFraming) {
    HostFacts facts;
    facts.osVersion = "6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))";
    facts.architecture = "x86_64";
    facts.chip = "UnknownChip";
    facts.activeCores = 6;
    facts.totalCores = 8;
    facts.memoryBytes = 16ULL << 30;
    EXPECT_EQ(facts.summary(), "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)), arch=x86_64, "
                               "chip=UnknownChip, cores=6/8, mem=16 GB, rosetta=false");
    facts.memoryBytes.reset();
    facts.translated = true;
    EXPECT_EQ(facts.summary(), "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)), arch=x86_64, "
                               "chip=UnknownChip, cores=6/8, mem=unknown, rosetta=true");
}

TEST(SystemInfo, FactsOfThisMachineArePlausible) {
    const HostFacts facts = SystemInfo::hostFacts();
    EXPECT_FALSE(facts.osVersion.empty());
    EXPECT_FALSE(facts.chip.empty());
    EXPECT_GE(facts.activeCores, 1U);
    EXPECT_LE(facts.activeCores, facts.totalCores);
    ASSERT_TRUE(facts.memoryBytes.has_value());
    EXPECT_GT(*facts.memoryBytes, 256ULL << 20);
    EXPECT_NE(SystemInfo::isAppleSilicon(), SystemInfo::isIntelMac());
#if defined(__x86_64__)
    EXPECT_EQ(facts.architecture, "x86_64");
    EXPECT_TRUE(SystemInfo::isIntelMac());
#endif
    const std::string summary = SystemInfo::summary();
    EXPECT_EQ(summary.rfind("Linux ", 0), 0U) << summary;
    EXPECT_NE(
        summary.find(", cores=" + std::to_string(facts.activeCores) + "/" + std::to_string(facts.totalCores)),
        std::string::npos);
    EXPECT_TRUE(summary.ends_with(", rosetta=false")) << summary;

    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*current, 0U);
    EXPECT_GE(*peak, *current);
}

TEST(SystemInfoReporter, ConcurrentEnginesLogTheHostOnce) {
    LogRecorder recorder;
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    SystemInfoReporter reporter;
    std::vector<std::thread> engines;
    for (int i = 0; i < 8; ++i) {
        engines.emplace_back([&reporter, i] { reporter.logOnce(AppLogger("Engine" + std::to_string(i))); });
    }
    for (auto& engine : engines)
        engine.join();
    reporter.logOnce(AppLogger("Late"));

    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].type, sinks::SystemLogType::info);
    EXPECT_EQ(entries[0].message.rfind("Host environment: Linux ", 0), 0U) << entries[0].message;
    EXPECT_NE(entries[0].category, "Late");
    EXPECT_TRUE(reporter.didLog());
}

TEST(SystemInfoReporter, AnAttemptBelowTheMinimumLevelStillCounts) {
    LogRecorder recorder;
    SystemInfoReporter reporter;
    AppLogger::setMinimumLevel(AppLogger::Level::notice);
    reporter.logOnce(AppLogger("ASR"));
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    reporter.logOnce(AppLogger("ASR"));
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_TRUE(reporter.didLog());
}

TEST(SystemInfoReporter, TheSharedReporterLogsAtMostOncePerProcess) {
    LogRecorder recorder;
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    const bool loggedBefore = SystemInfoReporter::shared().didLog();
    SystemInfo::logOnce(AppLogger("ASR"));
    SystemInfo::logOnce(AppLogger("Diarizer"));
    EXPECT_EQ(recorder.entries().size(), loggedBefore ? 0U : 1U);
    EXPECT_TRUE(SystemInfoReporter::shared().didLog());
}

} // namespace
} // namespace corvenna
