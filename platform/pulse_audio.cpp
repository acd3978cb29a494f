#include "platform/pulse_audio.h"

#include "platform/pulse_connection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using pulse::Connection;
using pulse::LoopLock;
using pulse::OwnPlaybackHold;

// Blocks of about 2048 frames, the size the capture's consumers are tuned for.
constexpr std::uint32_t kBlockFrames = 2048;

class RecordStream final : public AudioCaptureStream {
public:
    RecordStream(CaptureCallbacks callbacks, std::unique_ptr<OwnPlaybackHold> hold)
        : callbacks_(std::move(callbacks)), hold_(std::move(hold)) {}
    ~RecordStream() override { stop(); }

    // Connects to `device` (null: the default input) in `format` with `map`.
    void open(const char* device, CaptureFormat format, const pa_channel_map& map, bool pinned) {
        connection_ = std::make_unique<Connection>();
        connection_->connect();
        format_ = format;
        LoopLock lock(connection_->loop());
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.sampleRate),
                                  static_cast<std::uint8_t>(format.channels)};
        stream_ = pa_stream_new(connection_->context(), "Lumaret recording", &spec, &map);
        if (stream_ == nullptr)
            throw failure(connection_->errorCode());
        pa_stream_set_state_callback(stream_, &RecordStream::onState, this);
        pa_stream_set_read_callback(stream_, &RecordStream::onRead, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = kBlockFrames * static_cast<std::uint32_t>(pa_frame_size(&spec));
        // A pinned stream ends with its device instead of moving on to another one, which could be a
        // microphone taking the place of the output being recorded.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                          (pinned ? PA_STREAM_DONT_MOVE : 0));
        if (pa_stream_connect_record(stream_, device, &attributes, flags) < 0 ||
            !connection_->awaitReady(stream_))
            throw failure(connection_->errorCode());
        ready_ = true;
    }

    CaptureFormat format() const override { return format_; }

    void start() override {
        if (!connection_)
            throw failure(PA_ERR_BADSTATE);
        LoopLock lock(connection_->loop());
        if (stream_ == nullptr || !connection_->await(pa_stream_cork(stream_, 0, nullptr, nullptr)))
            throw failure(connection_->errorCode());
    }

    void stop() override {
        if (connection_) {
            {
                LoopLock lock(connection_->loop());
                stopping_ = true;
                if (stream_ != nullptr) {
                    pa_stream_set_read_callback(stream_, nullptr, nullptr);
                    pa_stream_set_state_callback(stream_, nullptr, nullptr);
                    pa_stream_disconnect(stream_);
                    pa_stream_unref(stream_);
                    stream_ = nullptr;
                }
            }
            connection_.reset();
        }
        hold_.reset();
    }

private:
    static AudioCaptureError failure(int code) {
        const auto kind = code == PA_ERR_NOENTITY ? AudioCaptureError::Kind::noSuchSource
                                                  : AudioCaptureError::Kind::streamFailed;
        return AudioCaptureError(
            kind, code, std::string("The sound server refused the recording (") + pa_strerror(code) + ").");
    }

    static void onState(pa_stream* stream, void* data) {
        auto* self = static_cast<RecordStream*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->ready_ && !self->stopping_) {
            auto callbacks = std::exchange(self->callbacks_, {});
            if (callbacks.failed)
                callbacks.failed(std::string("The sound server ended the recording (") +
                                 pa_strerror(self->connection_->errorCode()) + ").");
        }
        self->connection_->signal();
    }

    static void onRead(pa_stream* stream, std::size_t, void* data) {
        static_cast<RecordStream*>(data)->read(stream);
    }

    void read(pa_stream* stream) {
        const auto channels = static_cast<std::size_t>(format_.channels);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0)
                return;
            const std::size_t values = size / sizeof(float) / channels * channels;
            block_.resize(values);
            if (bytes == nullptr)
                std::fill(block_.begin(), block_.end(), 0.0f); // a gap in the recording: silence keeps time
            else
                std::memcpy(block_.data(), bytes, values * sizeof(float));
            pa_stream_drop(stream);
            if (callbacks_.block && values > 0)
                callbacks_.block(block_);
        }
    }

    CaptureCallbacks callbacks_;
    std::unique_ptr<OwnPlaybackHold> hold_;
    std::unique_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    CaptureFormat format_;
    bool ready_ = false;
    bool stopping_ = false;
    std::vector<float> block_;
};

class PulseAudioCapture final : public AudioCapture {
public:
    std::vector<AudioInputSource> inputSources() override {
        Connection connection;
        connection.connect();
        LoopLock lock(connection.loop());
        struct Listing {
            std::vector<AudioInputSource> sources;
            bool failed = false;
        } listing;
        auto* operation = pa_context_get_source_info_list(
            connection.context(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                auto* into = static_cast<Listing*>(data);
                if (end < 0)
                    into->failed = true;
                if (end != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX)
                    return;
                const char* description = info->description != nullptr ? info->description : info->name;
                into->sources.push_back({info->name, description, info->index});
            },
            &listing);
        if (!connection.await(operation) || listing.failed)
            throw Connection::unavailable(connection.errorCode());
        return listing.sources;
    }

    std::unique_ptr<AudioCaptureStream> recordInput(const std::string& sourceName,
                                                    CaptureCallbacks callbacks) override {
        const auto source = describe(sourceName.empty() ? "@DEFAULT_SOURCE@" : sourceName);
        auto stream = std::make_unique<RecordStream>(std::move(callbacks), nullptr);
        stream->open(sourceName.empty() ? nullptr : sourceName.c_str(), source.format, source.map,
                     !sourceName.empty());
        return stream;
    }

    std::unique_ptr<AudioCaptureStream> recordOutput(CaptureFormat format,
                                                     CaptureCallbacks callbacks) override {
        if (!hasDefaultOutput())
            throw AudioCaptureError(AudioCaptureError::Kind::noOutput, PA_ERR_NOENTITY,
                                    "The sound server has no output to record.");
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, static_cast<unsigned>(format.channels), PA_CHANNEL_MAP_DEFAULT);
        // Own playback is muted before the recording begins, so not even its first block can hold it.
        auto stream =
            std::make_unique<RecordStream>(std::move(callbacks), std::make_unique<OwnPlaybackHold>());
        stream->open("@DEFAULT_MONITOR@", format, map, true);
        return stream;
    }

private:
    struct SourceDescription {
        CaptureFormat format;
        pa_channel_map map{};
    };

    static SourceDescription describe(const std::string& name) {
        Connection connection;
        connection.connect();
        LoopLock lock(connection.loop());
        struct Query {
            std::optional<SourceDescription> found;
        } query;
        auto* operation = pa_context_get_source_info_by_name(
            connection.context(), name.c_str(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                if (end != 0 || info == nullptr)
                    return;
                static_cast<Query*>(data)->found = SourceDescription{
                    {static_cast<int>(info->sample_spec.rate), static_cast<int>(info->sample_spec.channels)},
                    info->channel_map};
            },
            &query);
        const bool answered = connection.await(operation);
        if (!query.found) {
            const int code = answered ? PA_ERR_NOENTITY : connection.errorCode();
            if (code == PA_ERR_NOENTITY)
                throw AudioCaptureError(AudioCaptureError::Kind::noSuchSource, code,
                                        "The sound server has no input device named " + name + ".");
            throw Connection::unavailable(code);
        }
        return *query.found;
    }

    static bool hasDefaultOutput() {
        Connection connection;
        connection.connect();
        LoopLock lock(connection.loop());
        struct Query {
            bool hasSink = false;
        } query;
        auto* operation = pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                static_cast<Query*>(data)->hasSink =
                    info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0';
            },
            &query);
        if (!connection.await(operation))
            throw Connection::unavailable(connection.errorCode());
        return query.hasSink;
    }
};

} // namespace

std::shared_ptr<AudioCapture> pulseAudioCapture() {
    return std::make_shared<PulseAudioCapture>();
}

} // namespace platform
