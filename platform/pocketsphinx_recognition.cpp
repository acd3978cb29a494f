#include "platform/pocketsphinx_recognition.h"

#include "platform/audio/ffmpeg_support.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pocketsphinx.h>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform {
namespace {

// Pocketsphinx models are trained on 16 kHz mono speech.
constexpr int kModelRate = 16000;
// A task ends by itself at the first pause after this much audio, and at the latest after the longer limit,
// as a long recording is recognised best in utterances.
constexpr std::int64_t kPauseEndSamples = 20 * kModelRate;
constexpr std::int64_t kHardEndSamples = 60 * kModelRate;

std::string localeFromTag(const std::string& tag) {
    // "en-us" -> "en_US"
    const auto dash = tag.find('-');
    if (dash == std::string::npos)
        return tag;
    std::string region = tag.substr(dash + 1);
    for (char& c : region)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tag.substr(0, dash) + "_" + region;
}

bool isModelFolder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::string tag = folder.filename().string();
    return std::filesystem::is_directory(folder / tag, error) &&
           std::filesystem::is_regular_file(folder / (tag + ".lm.bin"), error) &&
           std::filesystem::is_regular_file(folder / ("cmudict-" + tag + ".dict"), error);
}

// Mono 16-bit audio at the model rate from float frames in any format, continuous across blocks.
class ModelResampler {
public:
    ModelResampler(int sampleRate, int channels) : rate_(sampleRate), channels_(channels) {
        audio::detail::quietFfmpegLogging();
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        if (swr_alloc_set_opts2(&context_, &mono, AV_SAMPLE_FMT_S16, kModelRate, &mono, AV_SAMPLE_FMT_FLT,
                                sampleRate, 0, nullptr) < 0 ||
            swr_init(context_) < 0)
            swr_free(&context_);
    }
    ~ModelResampler() { swr_free(&context_); }
    ModelResampler(const ModelResampler&) = delete;
    ModelResampler& operator=(const ModelResampler&) = delete;

    bool matches(int sampleRate, int channels) const { return sampleRate == rate_ && channels == channels_; }

    // Converts a block (or with an empty block, what the filter still holds) into `out`.
    void convert(std::span<const float> interleaved, std::vector<std::int16_t>& out) {
        out.clear();
        if (context_ == nullptr)
            return;
        const auto channels = static_cast<std::size_t>(channels_);
        const std::size_t frames = interleaved.size() / channels;
        mono_.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono_[i] = sum / static_cast<float>(channels);
        }
        const int room = swr_get_out_samples(context_, static_cast<int>(frames));
        if (room <= 0)
            return;
        out.resize(static_cast<std::size_t>(room));
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const auto* source = reinterpret_cast<const std::uint8_t*>(mono_.data());
        const int made =
            swr_convert(context_, &target, room, frames > 0 ? &source : nullptr, static_cast<int>(frames));
        out.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
    }

private:
    int rate_;
    int channels_;
    SwrContext* context_ = nullptr;
    std::vector<float> mono_;
};

struct TaskState {
    SpeechEventHandler handler;
    std::atomic<bool> cancelled = false;
    bool finished = false; // the decoder thread's: the task has had its last event
};

struct Command {
    enum class Kind { audio, end } kind = Kind::audio;
    std::shared_ptr<TaskState> task;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// The decoder and its thread, shared by the recogniser and the thread itself: the thread finishes the queue
// and ends on its own once the recogniser is gone, so releasing a recogniser never waits for the decoder.
class Decoder {
public:
    Decoder(std::filesystem::path folder, std::string tag)
        : folder_(std::move(folder)), tag_(std::move(tag)) {}
    ~Decoder() {
        if (decoder_ != nullptr)
            ps_free(decoder_);
        if (config_ != nullptr)
            cmd_ln_free_r(config_);
    }

    static void start(const std::shared_ptr<Decoder>& self) {
        std::thread([self] { self->run(); }).detach();
    }

    void push(Command command) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(command));
        }
        changed_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_one();
    }

private:
    void run() {
        for (;;) {
            Command command;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                command = std::move(queue_.front());
                queue_.pop_front();
            }
            handle(command);
        }
    }

    void handle(Command& command) {
        if (command.task->finished || command.task->cancelled) {
            if (command.task == current_)
                abandonCurrent();
            return;
        }
        if (command.task != current_) {
            // A new task begins; one left unfinished by its owner is dropped without a word.
            abandonCurrent();
            current_ = command.task;
            if (!beginUtterance())
                return;
        }
        if (command.kind == Command::Kind::end) {
            finishUtterance();
            return;
        }
        if (!resampler_ || !resampler_->matches(command.sampleRate, command.channels))
            resampler_ = std::make_unique<ModelResampler>(command.sampleRate, command.channels);
        resampler_->convert(command.samples, pcm_);
        process();
        if (samples_ >= kHardEndSamples || (samples_ >= kPauseEndSamples && heardSpeech_ && !inSpeech_))
            finishUtterance();
    }

    bool load() {
        if (decoder_ != nullptr)
            return true;
        const std::string hmm = (folder_ / tag_).string();
        const std::string lm = (folder_ / (tag_ + ".lm.bin")).string();
        const std::string dict = (folder_ / ("cmudict-" + tag_ + ".dict")).string();
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                              dict.c_str(), "-logfn", "/dev/null", nullptr);
        if (config_ != nullptr)
            decoder_ = ps_init(config_);
        return decoder_ != nullptr;
    }

    bool beginUtterance() {
        resampler_.reset();
        samples_ = 0;
        heardSpeech_ = false;
        inSpeech_ = false;
        lastText_.clear();
        if (!load() || ps_start_utt(decoder_) < 0) {
            emit(
                {.error = "The on-device speech model for " + localeFromTag(tag_) + " could not be loaded."});
            current_->finished = true;
            current_.reset();
            return false;
        }
        utteranceOpen_ = true;
        return true;
    }

    void process() {
        if (pcm_.empty())
            return;
        ps_process_raw(decoder_, pcm_.data(), pcm_.size(), FALSE, FALSE);
        samples_ += static_cast<std::int64_t>(pcm_.size());
        inSpeech_ = ps_get_in_speech(decoder_) != 0;
        heardSpeech_ = heardSpeech_ || inSpeech_;
        const std::string text = hypothesis();
        if (!text.empty() && text != lastText_) {
            lastText_ = text;
            emit({.text = text});
        }
    }

    void finishUtterance() {
        if (resampler_) {
            resampler_->convert({}, pcm_);
            process();
        }
        ps_end_utt(decoder_);
        utteranceOpen_ = false;
        const std::string text = hypothesis();
        if (!text.empty()) {
            recognisedBefore_ = true;
            emit({.text = text, .isFinal = true});
        } else if (recognisedBefore_) {
            // Silence after recognised speech ends the stream quietly rather than as a failure to hear.
            emit({.text = std::string(), .isFinal = true});
        } else {
            emit({.error = "No speech detected", .noSpeech = true});
        }
        current_->finished = true;
        current_.reset();
    }

    void abandonCurrent() {
        if (utteranceOpen_) {
            ps_end_utt(decoder_);
            utteranceOpen_ = false;
        }
        current_.reset();
    }

    std::string hypothesis() {
        std::int32_t score = 0;
        const char* text = ps_get_hyp(decoder_, &score);
        return text != nullptr ? std::string(text) : std::string();
    }

    void emit(const SpeechRecognitionEvent& event) {
        if (current_ && !current_->cancelled && current_->handler)
            current_->handler(event);
    }

    std::filesystem::path folder_;
    std::string tag_;
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Command> queue_;
    bool closed_ = false;

    // The decoder thread's own.
    std::shared_ptr<TaskState> current_;
    std::unique_ptr<ModelResampler> resampler_;
    std::vector<std::int16_t> pcm_;
    std::int64_t samples_ = 0;
    bool heardSpeech_ = false;
    bool inSpeech_ = false;
    bool utteranceOpen_ = false;
    bool recognisedBefore_ = false;
    std::string lastText_;
};

class PocketsphinxTask final : public SpeechRecognitionTask {
public:
    PocketsphinxTask(std::shared_ptr<Decoder> decoder, std::shared_ptr<TaskState> state)
        : decoder_(std::move(decoder)), state_(std::move(state)) {}

    void append(int sampleRate, int channels, std::span<const float> interleaved) override {
        if (ended_ || sampleRate <= 0 || channels <= 0 || interleaved.empty())
            return;
        decoder_->push({Command::Kind::audio, state_, sampleRate, channels,
                        std::vector<float>(interleaved.begin(), interleaved.end())});
    }
    void endAudio() override {
        if (std::exchange(ended_, true))
            return;
        decoder_->push({Command::Kind::end, state_, 0, 0, {}});
    }
    void cancel() override { state_->cancelled = true; }

private:
    std::shared_ptr<Decoder> decoder_;
    std::shared_ptr<TaskState> state_;
    bool ended_ = false;
};

class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    PocketsphinxRecognizer(std::filesystem::path folder, std::string tag)
        : folder_(folder), locale_(localeFromTag(tag)),
          decoder_(std::make_shared<Decoder>(std::move(folder), std::move(tag))) {
        Decoder::start(decoder_);
    }
    ~PocketsphinxRecognizer() override { decoder_->close(); }

    std::string localeIdentifier() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override { return isModelFolder(folder_); }
    std::shared_ptr<SpeechRecognitionTask> recognize(SpeechTaskOptions, SpeechEventHandler handler) override {
        // The n-gram model has no way to favour phrases, so the contextual strings are not used.
        auto state = std::make_shared<TaskState>();
        state->handler = std::move(handler);
        return std::make_shared<PocketsphinxTask>(decoder_, std::move(state));
    }

private:
    std::filesystem::path folder_;
    std::string locale_;
    std::shared_ptr<Decoder> decoder_;
};

class PocketsphinxRecognition final : public SpeechRecognition {
public:
    explicit PocketsphinxRecognition(std::filesystem::path root) : root_(std::move(root)) {}

    std::vector<std::string> supportedLocales() const override {
        std::vector<std::string> locales;
        for (const auto& folder : modelFolders())
            locales.push_back(localeFromTag(folder.filename().string()));
        return locales;
    }

    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& localeIdentifier) override {
        for (const auto& folder : modelFolders())
            if (localeFromTag(folder.filename().string()) == localeIdentifier)
                return std::make_unique<PocketsphinxRecognizer>(folder, folder.filename().string());
        return nullptr;
    }

private:
    std::vector<std::filesystem::path> modelFolders() const {
        std::vector<std::filesystem::path> folders;
        std::error_code error;
        for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end;
             it.increment(error))
            if (isModelFolder(it->path()))
                folders.push_back(it->path());
        std::ranges::sort(folders);
        return folders;
    }

    std::filesystem::path root_;
};

} // namespace

std::shared_ptr<SpeechRecognition> pocketsphinxRecognition(std::filesystem::path modelRoot) {
    return std::make_shared<PocketsphinxRecognition>(std::move(modelRoot));
}

} // namespace platform
