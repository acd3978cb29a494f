#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kModelWindow = 240000;

using Tokens = std::vector<TokenTuple>;

struct TaskResult {
    std::size_t index = 0;
    Tokens tokens;
    std::size_t workerIndex = 0;
    std::exception_ptr error;
};

// The chunks in flight: one thread per worker, which decodes the chunks handed to it in turn; results come
// back in completion order. Ending the group (also by an exception) asks every chunk still running to stop
// and waits for the threads.
class ChunkTaskGroup {
public:
    using Work = std::function<Tokens(std::stop_token)>;

    ChunkTaskGroup(std::size_t workers, const std::stop_token& outer) : relay_(outer, Relay{&stop_}) {
        for (std::size_t w = 0; w < workers; ++w)
            slots_.push_back(std::make_unique<Slot>());
        for (std::size_t w = 0; w < workers; ++w)
            threads_.emplace_back([this, w] { serve(*slots_[w], w); });
    }
    ~ChunkTaskGroup() {
        stop_.request_stop();
        for (auto& slot : slots_) {
            std::lock_guard lock(slot->mutex);
            slot->changed.notify_all();
        }
        threads_.clear(); // jthread joins
    }
    ChunkTaskGroup(const ChunkTaskGroup&) = delete;
    ChunkTaskGroup& operator=(const ChunkTaskGroup&) = delete;

    void dispatch(std::size_t worker, std::size_t index, Work work) {
        Slot& slot = *slots_[worker];
        {
            std::lock_guard lock(slot.mutex);
            slot.jobs.push_back({index, std::move(work)});
        }
        slot.changed.notify_one();
    }

    // The next finished chunk; rethrows its error.
    TaskResult next() {
        std::unique_lock lock(mutex_);
        finishedChanged_.wait(lock, [this] { return !finished_.empty(); });
        TaskResult result = std::move(finished_.front());
        finished_.pop_front();
        lock.unlock();
        if (result.error)
            std::rethrow_exception(result.error);
        return result;
    }

private:
    struct Job {
        std::size_t index;
        Work work;
    };
    struct Slot {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<Job> jobs;
    };
    struct Relay {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };

    void serve(Slot& slot, std::size_t worker) {
        const std::stop_token stop = stop_.get_token();
        while (true) {
            Job job;
            {
                std::unique_lock lock(slot.mutex);
                if (!slot.changed.wait(lock, stop, [&] { return !slot.jobs.empty(); }))
                    return;
                job = std::move(slot.jobs.front());
                slot.jobs.pop_front();
            }
            TaskResult result{job.index, {}, worker, nullptr};
            try {
                result.tokens = job.work(stop);
            } catch (...) {
                result.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(result));
            }
            finishedChanged_.notify_one();
        }
    }

    std::stop_source stop_;
    std::stop_callback<Relay> relay_;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::deque<TaskResult> finished_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::jthread> threads_;
};

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

ASRResult ChunkProcessor::assemble(AsrManager& manager, const std::vector<TokenTuple>& tokens,
                                   Clock::time_point startTime) const {
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> timestamps;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    for (const auto& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = manager.calculateConfidence(
        static_cast<std::int64_t>(ids.size()), platform::unicode::trimmed(result.text).empty(), confidences);
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate());
    result.processingTime = processingTime;
    return result;
}

ASRResult ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    const ASRConfig& config = manager.config();
    std::vector<std::unique_ptr<AsrManager>> extraWorkers;
    std::vector<AsrManager*> workers{&manager};
    const int wanted = std::max(config.parallelChunkConcurrency(), 1);
    if (wanted >= 2) {
        for (int i = 1; i < wanted; ++i) {
            auto worker = manager.makeWorker();
            if (!worker) {
                extraWorkers.clear();
                break;
            }
            extraWorkers.push_back(std::move(worker));
        }
        for (const auto& worker : extraWorkers)
            workers.push_back(worker.get());
        if (!extraWorkers.empty())
            logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));
    }

    const std::int64_t decoderLayers = manager.decoderLayerCount();
    const bool melChunkContext = manager.melChunkContext();
    const auto version = manager.modelVersion();
    const bool v3 = version && isV3Family(*version);
    if (config.dualDecodeArbitration() && !melChunkContext && v3) {
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, kModelWindow, version,
                                                startTime, progressHandler, language, stop);
    }

    const ChunkLayout layout = chunkLayout(melChunkContext, version);
    const std::int64_t chunkSamples = layout.chunkSamples;
    const std::int64_t stride = layout.strideSamples;
    const std::int64_t warmupLimit = layout.warmupPrefixSamples;
    const auto starts = (!melChunkContext && v3) || warmupLimit > 0
                            ? silenceAlignedChunkStarts(chunkSamples, stride, warmupLimit > 0)
                            : regularChunkStarts(stride);
    const bool trimming = v3 || version == AsrModelVersion::tdtJa;
    const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples_;

    std::vector<std::optional<Tokens>> chunkResults;
    std::deque<std::size_t> available;
    for (std::size_t w = 0; w < workers.size(); ++w)
        available.push_back(w);
    std::int64_t inFlight = 0;
    ChunkStartDecision decision = starts.front();
    std::int64_t chunkStart = decision.start;
    std::size_t chunkIndex = 0;

    {
        ChunkTaskGroup group(workers.size(), stop);
        const auto collectNextResult = [&] {
            if (inFlight < 1)
                return;
            TaskResult result = group.next();
            chunkResults[result.index] = std::move(result.tokens);
            available.push_back(result.workerIndex);
            --inFlight;
        };

        while (chunkStart < totalSamples_) {
            throwIfStopped(stop);
            std::int64_t prefix =
                chunkIndex > 0 && decision.useWarmupPrefix ? std::min(chunkStart, warmupLimit) : 0;
            if (trimming) {
                const std::int64_t body = std::max(chunkSamples - prefix, kFrame);
                const std::int64_t remaining = std::min(totalSamples_, speechEnd) - chunkStart;
                if (chunkStart + body >= totalSamples_ && chunkStart >= 1 && remaining >= 1) {
                    const std::int64_t spare = (chunkSamples - remaining) / kFrame * kFrame;
                    if (spare >= 1)
                        prefix = std::max(prefix, std::min(spare, chunkStart / kFrame * kFrame));
                }
            }
            const std::int64_t bodyLength = std::max(chunkSamples - prefix, kFrame);
            const std::int64_t nominalEnd = chunkStart + bodyLength;
            const std::int64_t end = std::min(nominalEnd, totalSamples_);
            if (chunkStart >= end)
                break;
            const bool isLastChunk = nominalEnd >= totalSamples_;
            const std::int64_t decodeEnd = isLastChunk && trimming ? std::min(end, speechEnd) : end;
            if (chunkStart >= decodeEnd)
                break;
            const std::int64_t context = prefix < 1 && chunkIndex > 0 ? layout.melContextSamples : 0;
            const std::int64_t readStart = chunkStart - std::max(prefix, context);
            // Read straight into one model window (zeros after the audio), so the chunk needs no second copy.
            const std::int64_t count = decodeEnd - readStart;
            std::vector<float> samples(static_cast<std::size_t>(std::max(count, kModelWindow)), 0.0f);
            sampleSource_->copySamples(samples, readStart, count);

            if (available.empty())
                collectNextResult();
            std::size_t workerIndex = 0;
            if (!available.empty()) {
                workerIndex = available.front();
                available.pop_front();
            }
            chunkResults.emplace_back();
            AsrManager* worker = workers[workerIndex];
            AsrManager::InferenceRequest request;
            request.contextFrameAdjustment = context / kFrame;
            request.isLastChunk = isLastChunk;
            // Frames count from the first sample read, mel context and warm-up included, so that token times
            // land on the audio they were heard in.
            request.globalFrameOffset = readStart / kFrame;
            request.language = language;
            if (prefix > 0) {
                request.emitTokensAfterGlobalFrame = chunkStart / kFrame;
                request.initialTimeIndexOverride = 0;
            }
            group.dispatch(workerIndex, chunkIndex,
                           [worker, request, decoderLayers, count,
                            samples = std::move(samples)](std::stop_token taskStop) mutable {
                               TdtDecoderState state = TdtDecoderState::make(decoderLayers);
                               state.reset();
                               if (count == 0)
                                   return Tokens{};
                               request.originalLength = count;
                               request.actualAudioFrames = (count + kFrame - 1) / kFrame;
                               const auto decoded = worker->executeMLInferenceWithTimings(
                                   samples, state, request, std::move(taskStop));
                               return tokenTuples(decoded.hypothesis, decoded.encoderSequenceLength);
                           });
            ++inFlight;
            ++chunkIndex;
            if (isLastChunk)
                break;
            if (progressHandler) {
                progressHandler(std::min(
                    std::max(static_cast<double>(end) / static_cast<double>(totalSamples_), 0.0), 1.0));
            }
            if (chunkIndex < starts.size()) {
                decision = starts[chunkIndex];
                chunkStart = decision.start;
            } else {
                chunkStart += stride;
                decision = {chunkStart, false};
            }
            if (available.empty() && inFlight > 0)
                collectNextResult();
        }
        while (inFlight > 0) {
            throwIfStopped(stop);
            collectNextResult();
        }
    }

    std::vector<Tokens> chunks;
    for (auto& result : chunkResults) {
        if (result)
            chunks.push_back(std::move(*result));
    }
    Tokens tokens;
    if (chunks.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(chunks.front()));
    } else if (chunks.size() > 1) {
        const auto vocabulary = manager.vocabulary();
        tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(mergeInOrder(chunks, *vocabulary)),
                                            *vocabulary);
        if (tokens.size() >= 2 && config.seamGapRepair()) {
            const float threshold = adaptiveSpeechRmsThreshold();
            tokens = repairSeamGaps(tokens, manager, decoderLayers, kModelWindow,
                                    config.seamGapRepairMinGapSeconds(), threshold,
                                    spliceSafeTokenIds(*vocabulary), *vocabulary, language, stop);
        }
    }
    return assemble(manager, tokens, startTime);
}

} // namespace corvenna
