#include "platform/pulse_input_processes.h"

#include "platform/pulse_connection.h"

#include <charconv>
#include <set>
#include <string>

namespace platform {

std::vector<pid_t> pulseAudioInputProcesses() {
    try {
        pulse::Connection connection;
        connection.connect();
        pulse::LoopLock lock(connection.loop());
        struct Listing {
            std::set<std::uint32_t> monitors;
            std::vector<std::pair<std::uint32_t, pid_t>> streams; // source, process
            bool failed = false;
        } listing;
        auto* sources = pa_context_get_source_info_list(
            connection.context(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                auto* into = static_cast<Listing*>(data);
                if (end < 0)
                    into->failed = true;
                if (end == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX)
                    into->monitors.insert(info->index);
            },
            &listing);
        if (!connection.await(sources) || listing.failed)
            return {};
        auto* outputs = pa_context_get_source_output_info_list(
            connection.context(),
            [](pa_context*, const pa_source_output_info* info, int end, void* data) {
                auto* into = static_cast<Listing*>(data);
                if (end < 0)
                    into->failed = true;
                if (end != 0 || info == nullptr || info->corked)
                    return;
                const char* id = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                if (id == nullptr)
                    return;
                const std::string_view text(id);
                pid_t pid = 0;
                if (std::from_chars(text.data(), text.data() + text.size(), pid).ptr ==
                        text.data() + text.size() &&
                    pid > 0)
                    into->streams.emplace_back(info->source, pid);
            },
            &listing);
        if (!connection.await(outputs) || listing.failed)
            return {};
        std::vector<pid_t> result;
        for (const auto& [source, pid] : listing.streams)
            if (listing.monitors.count(source) == 0)
                result.push_back(pid);
        return result;
    } catch (const std::exception&) {
        return {}; // no sound server: the next poll asks again
    }
}

std::vector<std::string> DesktopApplicationActivity::runningApplications() {
    std::vector<std::string> ids;
    for (auto& [pid, id] : processes_.running())
        ids.push_back(std::move(id));
    return ids;
}

std::vector<std::string> DesktopApplicationActivity::applicationsTakingAudioInput() {
    std::vector<std::string> ids;
    for (pid_t pid : inputProcesses_())
        if (std::optional<std::string> id = processes_.applicationOf(pid))
            ids.push_back(std::move(*id));
    return ids;
}

} // namespace platform
