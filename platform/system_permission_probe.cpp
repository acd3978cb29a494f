#include "platform/system_permission_probe.h"

#include "platform/pulse_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {
namespace {

bool xTestAvailable() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension(connection, &eventBase, &errorBase, &major, &minor) == True;
    XCloseDisplay(connection);
    return available;
}

bool speechModelInstalled() {
    const std::filesystem::path root = "/usr/share/pocketsphinx/model/en-us";
    std::error_code error;
    return std::filesystem::is_directory(root / "en-us", error) &&
           std::filesystem::exists(root / "en-us.lm.bin", error) &&
           std::filesystem::exists(root / "cmudict-en-us.dict", error);
}

struct OutputMonitor {
    std::string defaultSink;
    bool hasMonitor = false;
};

// Asks the sound server (never starting one) whether it answers and whether its default output has a monitor.
void readSoundServer(PermissionStatus& status) {
    try {
        pulse::Connection connection;
        connection.connect();
        status.microphone = true;
        pulse::LoopLock lock(connection.loop());
        OutputMonitor result;
        pa_operation* info = pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* server, void* data) {
                auto* state = static_cast<OutputMonitor*>(data);
                if (server && server->default_sink_name)
                    state->defaultSink = server->default_sink_name;
            },
            &result);
        if (!connection.await(info) || result.defaultSink.empty())
            return;
        pa_operation* sinkQuery = pa_context_get_sink_info_by_name(
            connection.context(), result.defaultSink.c_str(),
            [](pa_context*, const pa_sink_info* sink, int, void* data) {
                auto* state = static_cast<OutputMonitor*>(data);
                if (sink && sink->monitor_source_name && *sink->monitor_source_name)
                    state->hasMonitor = true;
            },
            &result);
        status.screen = connection.await(sinkQuery) && result.hasMonitor;
    } catch (const std::exception&) {
        // Unreachable: neither recording nor capturing other programs' sound can work.
    }
}

} // namespace

PermissionStatus SystemPermissionProbe::read() {
    PermissionStatus status;
    readSoundServer(status);
    status.accessibility = xTestAvailable();
    status.speech = speechModelInstalled();
    return status;
}

} // namespace platform
