#include "platform/pulse_audio_player.h"

#include "platform/audio/audio_file_reader.h"
#include "platform/pulse_connection.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

using pulse::Connection;
using pulse::LoopLock;
using pulse::OwnPlayback;

// Plays one file on the default output, decoding it on the connection's thread as the server asks for audio.
class Player final : public AudioPlayer, public pulse::OwnPlaybackStream {
public:
    explicit Player(std::filesystem::path file) : file_(std::move(file)) {
        audio::AudioFileReader check(file_); // throws AudioFileError, whose message names the file
        OwnPlayback::instance().add(this);
    }

    ~Player() override {
        OwnPlayback::instance().remove(this);
        stop();
    }

    bool play() override {
        stop();
        std::lock_guard guard(guard_);
        try {
            open();
        } catch (const std::exception&) {
            close();
            return false;
        }
        playing_ = true;
        return true;
    }

    void stop() override {
        std::lock_guard guard(guard_);
        close();
        playing_ = false;
    }

    bool isPlaying() const override { return playing_ && !finished_; }

    // Called by the registry; see OwnPlayback.
    void setMuted(bool muted) override {
        std::lock_guard guard(guard_);
        muted_ = muted;
        if (!connection_ || stream_ == nullptr)
            return;
        LoopLock lock(connection_->loop());
        if (pa_stream_get_state(stream_) == PA_STREAM_READY)
            connection_->await(pa_context_set_sink_input_mute(
                connection_->context(), pa_stream_get_index(stream_), muted ? 1 : 0, nullptr, nullptr));
    }

private:
    // With guard_ held.
    void open() {
        finished_ = false;
        ended_ = false;
        reader_ = std::make_unique<audio::AudioFileReader>(file_);
        if (reader_->channels() > static_cast<int>(PA_CHANNELS_MAX))
            reader_ = std::make_unique<audio::AudioFileReader>(file_, 0, 2);
        channels_ = reader_->channels();
        connection_ = std::make_unique<Connection>();
        connection_->connect();
        LoopLock lock(connection_->loop());
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(reader_->sampleRate()),
                                  static_cast<std::uint8_t>(channels_)};
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, static_cast<unsigned>(channels_), PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_->context(), "Lumaret playback", &spec, &map);
        if (stream_ == nullptr)
            throw std::runtime_error("no stream");
        pa_stream_set_state_callback(stream_, &Player::onState, this);
        pa_stream_set_write_callback(stream_, &Player::onWrite, this);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | (muted_ ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
        if (pa_stream_connect_playback(stream_, nullptr, nullptr, flags, nullptr, nullptr) < 0 ||
            !connection_->awaitReady(stream_))
            throw std::runtime_error("refused");
    }

    // With guard_ held.
    void close() {
        if (connection_) {
            {
                LoopLock lock(connection_->loop());
                if (stream_ != nullptr) {
                    pa_stream_set_state_callback(stream_, nullptr, nullptr);
                    pa_stream_set_write_callback(stream_, nullptr, nullptr);
                    pa_stream_disconnect(stream_);
                    pa_stream_unref(stream_);
                    stream_ = nullptr;
                }
            }
            connection_.reset();
        }
        reader_.reset();
    }

    static void onState(pa_stream* stream, void* data) {
        auto* self = static_cast<Player*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            self->finished_ = true;
        self->connection_->signal();
    }

    static void onWrite(pa_stream* stream, std::size_t requested, void* data) {
        static_cast<Player*>(data)->write(stream, requested);
    }

    void write(pa_stream* stream, std::size_t requested) {
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
        while (requested >= frameBytes && !ended_) {
            void* room = nullptr;
            std::size_t size = requested;
            if (pa_stream_begin_write(stream, &room, &size) < 0 || room == nullptr)
                return;
            const std::size_t frames = size / frameBytes;
            std::size_t got = 0;
            try {
                got =
                    reader_->read({static_cast<float*>(room), frames * static_cast<std::size_t>(channels_)});
            } catch (const std::exception&) {
                got = 0; // an undecodable rest ends playback the way the end of the file does
            }
            if (got == 0) {
                pa_stream_cancel_write(stream);
                ended_ = true;
                // The end of playback is when the server has played what it holds.
                pa_operation* drain = pa_stream_drain(
                    stream,
                    [](pa_stream*, int, void* owner) { static_cast<Player*>(owner)->finished_ = true; },
                    this);
                if (drain != nullptr)
                    pa_operation_unref(drain);
                else
                    finished_ = true;
                return;
            }
            pa_stream_write(stream, room, got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= std::min(requested, got * frameBytes);
        }
    }

    std::filesystem::path file_;
    std::mutex guard_; // the connection's lifetime against the registry's muting
    std::unique_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    std::unique_ptr<audio::AudioFileReader> reader_;
    int channels_ = 0;
    bool muted_ = false;
    bool playing_ = false;
    bool ended_ = false; // loop thread
    std::atomic<bool> finished_ = false;
};

} // namespace

AudioPlayerFactory pulseAudioPlayerFactory() {
    return [](const std::filesystem::path& file) -> std::unique_ptr<AudioPlayer> {
        return std::make_unique<Player>(file);
    };
}

} // namespace platform
