#include "engine/foundation/audio_stream.h"

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <thread>

namespace corvenna {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

constexpr double kStart = 10.0; // stream start time, seconds

// 1, 2, 3, ... so that every sample says where it came from.
std::vector<float> counting(std::size_t n, float from = 1) {
    std::vector<float> samples(n);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Every chunk a stream delivers to its callback.
struct Recorder {
    std::vector<AudioStream::Chunk> chunks;
    void attach(AudioStream& stream) {
        stream.bind([this](std::vector<float> samples, double start) {
            chunks.push_back({std::move(samples), start});
        });
    }
};

TEST(AudioStream, DerivesItsSizesFromDurationsAndRate) {
    struct Case {
        std::string name;
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        double rate;
        std::int64_t chunkSize, skipSize, bufferCapacity, overlap;
    };
    const std::vector<Case> cases{
        {"no skip", 1, std::nullopt, std::nullopt, 16000, 16000, 16000, 32000, 0},
        {"half overlap", 1, 0.5, std::nullopt, 16000, 16000, 8000, 24000, 8000},
        {"explicit capacity", 1, 0.25, 3, 16000, 16000, 4000, 48000, 12000},
        {"half a sample rounds away from zero", 0.25, std::nullopt, std::nullopt, 2, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioStream stream(c.duration, c.skip, kStart, Chunking::useFixedSkip,
                                 Startup::waitForFullChunk, c.rate, c.capacity);
        EXPECT_EQ(stream.chunkSize(), c.chunkSize);
        EXPECT_EQ(stream.skipSize(), c.skipSize);
        EXPECT_EQ(stream.capacity(), c.bufferCapacity);
        EXPECT_EQ(stream.overlapSize(), c.overlap);
        EXPECT_DOUBLE_EQ(stream.chunkOverlap(), c.duration - c.skip.value_or(c.duration));
        EXPECT_FALSE(stream.hasNewChunk());
    }
}

TEST(AudioStream, RefusesConfigurationsItCannotChunk) {
    struct Case {
        std::string name;
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        double rate;
        std::optional<AudioStreamError::Code> code; // none: std::invalid_argument
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"skip longer than the chunk", 1, 1.5, std::nullopt, 16000, AudioStreamError::Code::invalidChunkSkip},
        {"skip below one sample", 1, 0.00001, std::nullopt, 16000, AudioStreamError::Code::invalidChunkSkip},
        {"duration below half a sample period", 0.4 / 16000, std::nullopt, std::nullopt, 16000,
         AudioStreamError::Code::invalidChunkDuration},
        {"capacity below one chunk", 1, 0.5, 0.9, 16000, AudioStreamError::Code::bufferTooSmall},
        {"duration not a number", nan, std::nullopt, std::nullopt, 16000, std::nullopt},
        {"duration beyond 64-bit sample counts", 1e300, std::nullopt, std::nullopt, 16000, std::nullopt},
        {"rate the converter cannot deliver", 1, std::nullopt, std::nullopt, 16000.5, std::nullopt},
        {"no rate", 1, std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioStream(c.duration, c.skip, kStart, Chunking::useFixedSkip, Startup::startSilent, c.rate,
                        c.capacity);
            ADD_FAILURE() << "constructed";
        } catch (const AudioStreamError& error) {
            ASSERT_TRUE(c.code.has_value()) << error.what();
            EXPECT_EQ(error.code(), *c.code);
        } catch (const std::invalid_argument&) {
            EXPECT_FALSE(c.code.has_value());
        }
    }
}

TEST(AudioStream, StartSilentMakesTheFirstChunkDueAfterOneSkip) {
    AudioStream stream(1, 0.5, kStart, Chunking::useFixedSkip, Startup::startSilent, 16000);
    const auto first = counting(8000);
    stream.write(slice(first, 0, 7999));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(slice(first, 7999, 8000));
    ASSERT_TRUE(stream.hasNewChunk());
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, joined({std::vector<float>(8000, 0.0f), first}));
    EXPECT_DOUBLE_EQ(chunk->startTime, kStart - 0.5);
    EXPECT_FALSE(stream.readChunkIfAvailable());
}

TEST(AudioStream, RampUpGrowsChunksOneSkipAtATime) {
    AudioStream stream(1, 0.5, kStart, Chunking::useFixedSkip, Startup::rampUpChunkSize, 16000);
    Recorder recorder;
    recorder.attach(stream);
    const auto audio = counting(40000);
    for (std::size_t at = 0; at < audio.size(); at += 1000)
        stream.write(slice(audio, at, at + 1000));
    ASSERT_EQ(recorder.chunks.size(), 5u);
    EXPECT_EQ(recorder.chunks[0].samples, slice(audio, 0, 8000));
    EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, kStart);
    EXPECT_EQ(recorder.chunks[1].samples, slice(audio, 0, 16000));
    EXPECT_DOUBLE_EQ(recorder.chunks[1].startTime, kStart);
    for (std::size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.chunks[i].samples, slice(audio, (i - 1) * 8000, (i + 1) * 8000));
        EXPECT_DOUBLE_EQ(recorder.chunks[i].startTime, kStart + 0.5 * static_cast<double>(i - 1));
    }
}

TEST(AudioStream, OverflowKeepsTheNewestSamplesAndMovesTheStartTime) {
    struct Case {
        std::string name;
        Chunking chunking;
        std::size_t from; // the chunk that follows starts at this input sample
    };
    // 50000 samples into a 32000-sample buffer: fixed skip keeps the newest 32000 and delivers from the
    // oldest of them; most recent keeps one chunk of the newest.
    for (const Case& c : std::vector<Case>{{"fixed skip", Chunking::useFixedSkip, 18000},
                                           {"most recent", Chunking::useMostRecent, 34000}}) {
        SCOPED_TRACE(c.name);
        AudioStream stream(1, std::nullopt, kStart, c.chunking, Startup::waitForFullChunk, 16000);
        const auto audio = counting(50000);
        stream.write(audio);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->samples, slice(audio, c.from, c.from + 16000));
        EXPECT_DOUBLE_EQ(chunk->startTime, kStart + static_cast<double>(c.from) / 16000);
    }
}

TEST(AudioStream, MostRecentDropsABacklogAndKeepsTheOverlap) {
    AudioStream stream(1, 0.5, kStart, Chunking::useMostRecent, Startup::waitForFullChunk, 16000, 4);
    const auto audio = counting(40000);
    stream.write(audio);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, slice(audio, 24000, 40000));
    EXPECT_DOUBLE_EQ(chunk->startTime, kStart + 1.5);
    EXPECT_FALSE(stream.readChunkIfAvailable());
    // The overlap stays: half a chunk more makes the next one due, starting half a chunk later.
    const auto more = counting(8000, 40001);
    stream.write(more);
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, joined({slice(audio, 32000, 40000), more}));
    EXPECT_DOUBLE_EQ(chunk->startTime, kStart + 2.0);
}

TEST(AudioStream, TimedWritesFillGapsWithSilenceAndOverwriteOverlaps) {
    // A gap: the first block ends where expected, the second one second after its expected end.
    {
        AudioStream stream(1, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                           5);
        const auto a = counting(8000);
        const auto b = counting(8000, 9000);
        stream.write(a, kStart + 0.5);
        stream.write(b, kStart + 2.0);
        const auto first = stream.readChunkIfAvailable();
        const auto second = stream.readChunkIfAvailable();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->samples, joined({a, std::vector<float>(8000, 0.0f)}));
        EXPECT_EQ(second->samples, joined({std::vector<float>(8000, 0.0f), b}));
        EXPECT_DOUBLE_EQ(second->startTime, kStart + 1.0);
    }
    // An overlap of 100 samples: the second block writes over the tail of the first.
    {
        AudioStream stream(1400.0 / 16000, std::nullopt, kStart, Chunking::useFixedSkip,
                           Startup::waitForFullChunk, 16000, 1);
        const auto a = counting(1000);
        const auto b = counting(500, 5000);
        stream.write(a, kStart + 1000.0 / 16000);
        stream.write(b, kStart + 1400.0 / 16000);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->samples, joined({slice(a, 0, 900), b}));
        EXPECT_DOUBLE_EQ(chunk->startTime, kStart);
    }
    // A block that reaches back before the buffer moves the buffer's start back with it.
    {
        AudioStream stream(0.25, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk,
                           16000);
        const auto a = counting(4000);
        stream.write(a, kStart - 0.25 + 4000.0 / 16000);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->samples, a);
        EXPECT_DOUBLE_EQ(chunk->startTime, kStart - 0.25);
    }
}

TEST(AudioStream, EmptyWritesAndEmptyReadsChangeNothing) {
    AudioStream stream(1, 0.5, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    Recorder recorder;
    recorder.attach(stream);
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(std::span<const float>(), kStart + 100);
    EXPECT_FALSE(stream.hasNewChunk());
    const auto audio = counting(16000);
    stream.write(audio);
    ASSERT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(recorder.chunks[0].samples, audio);
    EXPECT_DOUBLE_EQ(recorder.chunks[0].startTime, kStart);
}

TEST(AudioStream, RefusesTimesOutsideSampleCountsWithoutWriting) {
    AudioStream stream(1, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    const auto audio = counting(16000);
    EXPECT_THROW(stream.write(audio, std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(stream.write(audio, 1e300), std::invalid_argument);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, AFailingCallbackFailsItsWriteAndTheNextWriteGoesOn) {
    AudioStream stream(0.5, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::vector<double> delivered;
    bool fail = true;
    stream.bind([&](std::vector<float>, double start) {
        if (std::exchange(fail, false))
            throw std::runtime_error("consumer refused");
        delivered.push_back(start);
    });
    const auto audio = counting(16000);
    EXPECT_THROW(stream.write(slice(audio, 0, 8000)), std::runtime_error);
    EXPECT_FALSE(stream.hasNewChunk()); // the failed chunk was taken and is not offered again
    stream.write(slice(audio, 8000, 16000));
    EXPECT_EQ(delivered, std::vector<double>{kStart + 0.5});
}

TEST(AudioStream, ACallbackMayUnbindItselfAndLeaveTheRestForPulling) {
    AudioStream stream(0.25, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                       2);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        EXPECT_TRUE(stream.hasNewChunk());
        stream.unbind();
    });
    stream.write(counting(16000));
    EXPECT_EQ(calls, 1);
    int pulled = 0;
    while (stream.readChunkIfAvailable())
        ++pulled;
    EXPECT_EQ(pulled, 3);
}

TEST(AudioStream, ChunksCanArriveAsOtherSequenceTypes) {
    AudioStream stream(0.5, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::vector<std::deque<float>> received;
    stream.bind(std::function<void(std::deque<float>, double)>(
        [&](std::deque<float> chunk, double) { received.push_back(std::move(chunk)); }));
    const auto audio = counting(8000);
    stream.write(audio);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(std::vector<float>(received[0].begin(), received[0].end()), audio);

    stream.unbind();
    stream.write(audio);
    const auto size = stream.withChunkIfAvailable<std::deque<float>>(
        [](std::deque<float> chunk, double start) { return std::make_pair(chunk.size(), start); });
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 8000u);
    EXPECT_DOUBLE_EQ(size->second, kStart + 0.5);
    EXPECT_FALSE(stream.withChunkIfAvailable<std::deque<float>>([](std::deque<float>, double) { return 1; }));
}

TEST(AudioStream, AsynchronousConsumersDoNotHoldUpTheWriter) {
    AudioStream stream(0.25, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                       2);
    std::vector<std::function<void()>> jobs;
    std::vector<double> starts;
    stream.bindAsync(
        [&](std::vector<float> chunk, double start) {
            EXPECT_EQ(chunk.size(), 4000u);
            starts.push_back(start);
        },
        [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    stream.write(counting(12000));
    EXPECT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(starts.empty());
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        (*it)(); // in any order
    EXPECT_EQ(starts, (std::vector<double>{kStart + 0.5, kStart + 0.25, kStart}));

    // By default each chunk runs on a thread of its own.
    auto ran = std::make_shared<std::promise<std::pair<std::thread::id, std::size_t>>>();
    auto result = ran->get_future();
    stream.bindAsync([ran](std::vector<float> chunk, double) {
        ran->set_value({std::this_thread::get_id(), chunk.size()});
    });
    stream.write(counting(4000));
    const auto [thread, size] = result.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(size, 4000u);
}

TEST(AudioStream, PlatformBuffersAreConvertedToTheStreamFormat) {
    AudioStream stream(0.5, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    Recorder recorder;
    recorder.attach(stream);
    // Half a second of 48 kHz stereo, then half a second of 16-bit capture at 16 kHz.
    const std::vector<float> stereo(48000, 0.25f);
    stream.write(PcmBufferView{{48000, 2, true}, stereo});
    const std::vector<std::int16_t> captured(8000, 16384);
    stream.write(CaptureSampleBuffer{CaptureFormat{16000, 1, CaptureSampleFormat::int16, true},
                                     std::as_bytes(std::span(captured))});
    ASSERT_EQ(recorder.chunks.size(), 2u);
    EXPECT_NEAR(recorder.chunks[0].samples[4000], 0.25f, 1e-3);
    ASSERT_EQ(recorder.chunks[1].samples.size(), 8000u);
    for (const float sample : recorder.chunks[1].samples)
        ASSERT_NEAR(sample, 0.5f, 1e-6);
    EXPECT_THROW(stream.write(CaptureSampleBuffer{std::nullopt, {}}), AudioConverterError);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, WritersOnSeveralThreadsLoseNoSamples) {
    AudioStream stream(0.1, std::nullopt, kStart, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                       30);
    std::atomic<std::size_t> delivered{0};
    std::atomic<int> chunks{0};
    stream.bind([&](std::vector<float> chunk, double) {
        delivered += chunk.size();
        ++chunks;
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&stream] {
            const std::vector<float> block(400, 0.1f);
            for (int i = 0; i < 100; ++i)
                stream.write(block);
        });
    }
    std::thread reader([&stream] {
        for (int i = 0; i < 1000; ++i)
            (void)stream.hasNewChunk();
    });
    for (auto& writer : writers)
        writer.join();
    reader.join();
    EXPECT_EQ(chunks.load(), 4 * 100 * 400 / 1600);
    EXPECT_EQ(delivered.load(), 4u * 100 * 400);
}

} // namespace
} // namespace corvenna
