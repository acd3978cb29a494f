#include "platform/pulse_output_volume.h"

#include "platform/pulse_connection.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {
namespace {

using pulse::Connection;
using pulse::LoopLock;

class PulseOutputVolume final : public OutputVolume {
public:
    std::optional<Device> defaultOutput() override {
        Connection* connection = connect();
        if (connection == nullptr)
            return std::nullopt;
        LoopLock lock(connection->loop());
        struct Query {
            std::string name;
        } query;
        auto* operation = pa_context_get_server_info(
            connection->context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info != nullptr && info->default_sink_name != nullptr)
                    static_cast<Query*>(data)->name = info->default_sink_name;
            },
            &query);
        if (!connection->await(operation) || query.name.empty())
            return std::nullopt;
        const auto sink = sinkInfo(*connection, query.name.c_str(), PA_INVALID_INDEX);
        if (!sink)
            return std::nullopt;
        return sink->index;
    }

    std::optional<std::vector<double>> volume(Device device) override {
        Connection* connection = connect();
        if (connection == nullptr)
            return std::nullopt;
        LoopLock lock(connection->loop());
        const auto sink = sinkInfo(*connection, nullptr, device);
        if (!sink)
            return std::nullopt;
        return sink->channels;
    }

    bool setVolume(Device device, const std::vector<double>& channels) override {
        if (channels.empty() || channels.size() > PA_CHANNELS_MAX)
            return false;
        Connection* connection = connect();
        if (connection == nullptr)
            return false;
        LoopLock lock(connection->loop());
        pa_cvolume volume{};
        volume.channels = static_cast<std::uint8_t>(channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const double value = std::isfinite(channels[i]) ? channels[i] : 0.0;
            const double steps = std::clamp(std::round(value * PA_VOLUME_NORM), 0.0, double{PA_VOLUME_MAX});
            volume.values[i] = static_cast<pa_volume_t>(steps);
        }
        struct Outcome {
            bool succeeded = false;
        } outcome;
        auto* operation = pa_context_set_sink_volume_by_index(
            connection->context(), device, &volume,
            [](pa_context*, int success, void* data) {
                static_cast<Outcome*>(data)->succeeded = success != 0;
            },
            &outcome);
        return connection->await(operation) && outcome.succeeded;
    }

private:
    struct Sink {
        Device index = PA_INVALID_INDEX;
        std::vector<double> channels;
    };

    // With the loop locked. By name when `name` is set, else by index.
    static std::optional<Sink> sinkInfo(Connection& connection, const char* name, Device index) {
        struct Query {
            std::optional<Sink> found;
        } query;
        const auto callback = [](pa_context*, const pa_sink_info* info, int end, void* data) {
            if (end != 0 || info == nullptr)
                return;
            Sink sink{info->index, {}};
            for (unsigned i = 0; i < info->volume.channels; ++i)
                sink.channels.push_back(static_cast<double>(info->volume.values[i]) / PA_VOLUME_NORM);
            static_cast<Query*>(data)->found = std::move(sink);
        };
        auto* operation =
            name != nullptr
                ? pa_context_get_sink_info_by_name(connection.context(), name, callback, &query)
                : pa_context_get_sink_info_by_index(connection.context(), index, callback, &query);
        if (!connection.await(operation))
            return std::nullopt;
        return query.found;
    }

    // One connection for the object's life, made again after the server went away; null when none answers.
    Connection* connect() {
        if (connection_ && connection_->healthy())
            return connection_.get();
        connection_.reset();
        try {
            auto fresh = std::make_unique<Connection>();
            fresh->connect();
            connection_ = std::move(fresh);
        } catch (const std::exception&) {
            return nullptr;
        }
        return connection_.get();
    }

    std::unique_ptr<Connection> connection_;
};

} // namespace

std::unique_ptr<OutputVolume> pulseOutputVolume() {
    return std::make_unique<PulseOutputVolume>();
}

} // namespace platform
