// The automation folder as a client sees it. RequestToReply: from a request's rename into the inbox to its
// reply, with the service polling every 0.35 s on a real-time queue; each request arrives at a random moment
// of the polling cycle, and the counters give the median and the 99th percentile in milliseconds (the
// cycle bounds them at 350 ms plus one pass). TwentyRequestPass: one pass that answers 20 waiting requests,
// with no earlier answers remembered and beside as many as two minutes of passes of 20 answer (written in
// "answered.json" before the start); main_thread_ms is the processor time of the main thread in it, the
// rest being the writes of other threads that it waits for.

#include "app/automation/automation_folder_service.h"
#include "bench/bench_support.h"
#include "platform/file_descriptor.h"
#include "platform/json.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/real_time_queue.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vellorquin::AutomationCommand;
using vellorquin::AutomationFolderService;
using vellorquin::AutomationReply;

void answer(const AutomationCommand& command, const vellorquin::AutomationService::Respond& respond) {
    respond(AutomationReply::success({{"status", command.action}}));
}

// Writes one request as a client does: privately under a temporary name, then renamed into place.
void drop(const std::filesystem::path& inbox, const platform::Uuid& id) {
    const std::string body = platform::writeJson(
        AutomationCommand{id, platform::Date::now().unixSeconds(), "add_vocabulary", {{"phrase", "Lumaret"}}}
            .toJson());
    const std::filesystem::path temporary = inbox / ("." + id.string() + ".part");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || !platform::writeAll(fd, body) || ::close(fd) != 0)
        throw std::runtime_error("could not write a request");
    std::filesystem::rename(temporary, inbox / (id.string() + ".json"));
}

void start(AutomationFolderService& service) {
    service.start(answer);
    if (service.error())
        throw std::runtime_error(*service.error());
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void RequestToReply(benchmark::State& state) {
    bench_support::BenchFolder root;
    testing_support::RealTimeQueue queue;
    AutomationFolderService service(queue, root.path());
    start(service);
    const std::filesystem::path inbox = service.directory() / "inbox";
    const std::filesystem::path replies = service.directory() / "replies";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 349);
    std::vector<double> latencies;
    for (auto _ : state) {
        queue.runFor(std::chrono::milliseconds(phase(random))); // the service keeps polling meanwhile
        const platform::Uuid id = platform::Uuid::random();
        const std::filesystem::path reply = replies / (id.lowercaseString() + ".json");
        const auto sent = std::chrono::steady_clock::now();
        drop(inbox, id);
        if (!queue.runUntil([&] { return std::filesystem::exists(reply); }, std::chrono::seconds(5)))
            throw std::runtime_error("no reply within 5 s");
        const std::chrono::duration<double> latency = std::chrono::steady_clock::now() - sent;
        state.SetIterationTime(latency.count());
        latencies.push_back(latency.count() * 1000);
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}
BENCHMARK(RequestToReply)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// "answered.json" of an earlier run that answered `count` requests just now.
void writeAnswered(const std::filesystem::path& automation, std::size_t count) {
    if (count == 0)
        return;
    platform::Json answered = platform::Json::object();
    const double now = platform::Date::now().unixSeconds();
    for (std::size_t i = 0; i < count; ++i)
        answered[platform::Uuid::random().lowercaseString()] = {
            {"at", now}, {"reply", AutomationReply::success({{"status", "Configuration updated"}}).toJson()}};
    std::filesystem::create_directories(automation);
    std::filesystem::permissions(automation, std::filesystem::perms::owner_all);
    const std::filesystem::path file = automation / "answered.json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || !platform::writeAll(fd, platform::writeJson(answered)) || ::close(fd) != 0)
        throw std::runtime_error("could not write answered.json");
}

void TwentyRequestPass(benchmark::State& state) {
    bench_support::BenchFolder root;
    platform::ManualMainQueue queue; // its timer never fires: each pass below is the only one
    AutomationFolderService service(queue, root.path());
    writeAnswered(service.directory(), static_cast<std::size_t>(state.range(0)));
    start(service);
    queue.runUntilIdle(); // the first pass, which reads what an earlier run answered
    const std::filesystem::path inbox = service.directory() / "inbox";
    const std::filesystem::path replies = service.directory() / "replies";
    double mainThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(replies);
        std::filesystem::create_directory(replies);
        std::filesystem::permissions(replies, std::filesystem::perms::owner_all);
        for (int i = 0; i < 20; ++i)
            drop(inbox, platform::Uuid::random());
        state.ResumeTiming();
        const double began = bench_support::threadSeconds();
        service.poll(platform::Date::now());
        queue.runUntilIdle();
        mainThread += bench_support::threadSeconds() - began;
    }
    if (service.error() || !std::filesystem::is_empty(inbox))
        throw std::runtime_error("a pass did not answer its 20 requests");
    state.counters["main_thread_ms"] = mainThread * 1000 / static_cast<double>(state.iterations());
}
// Up to 20 requests every 0.35 s for the two minutes an id is remembered. A fixed count of passes, since each
// adds its 20 to what is remembered.
BENCHMARK(TwentyRequestPass)
    ->Arg(0)
    ->Arg(6'860)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("remembered");

} // namespace

BENCHMARK_MAIN();
