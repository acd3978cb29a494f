#include "platform/gio_desktop_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>

namespace platform {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

void rememberPid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<std::optional<pid_t>*>(data) = pid;
}

} // namespace

std::optional<pid_t> GioDesktopLauncher::launch(const std::filesystem::path& desktopFile) {
    // Loading refuses an entry whose TryExec or Exec program is missing, and one that is not an application.
    const std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(
        g_desktop_app_info_new_from_filename(desktopFile.c_str()));
    if (!info)
        throw LaunchError("The desktop file " + desktopFile.string() + " names no program that can run here.",
                          true);
    std::optional<pid_t> pid;
    GError* raw = nullptr;
    // No G_SPAWN_DO_NOT_REAP_CHILD: GLib starts the program through an intermediate process that ends at
    // once, so no child of ours is left to reap and the id given back is the program's own.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, rememberPid, &pid, &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (!launched)
        throw LaunchError(error ? error->message : "The application could not be started.", false);
    return pid;
}

bool GioDesktopLauncher::openURI(const std::string& uri) {
    GError* raw = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return opened != FALSE;
}

} // namespace platform
