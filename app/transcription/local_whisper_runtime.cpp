#include "app/transcription/local_whisper_runtime.h"

#include "platform/resources.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorquin {

namespace {

bool isFileWithAccess(const std::filesystem::path& path, int mode) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), mode) == 0;
}

} // namespace

std::optional<std::filesystem::path> LocalWhisperRuntime::executable() {
    const auto resources = platform::Resources::folder();
    if (!resources)
        return std::nullopt;
    std::filesystem::path program = *resources / "bin" / "vellorquin-live";
    if (!isFileWithAccess(program, X_OK))
        return std::nullopt;
    return program;
}

bool LocalWhisperRuntime::available(std::string_view model) {
    return executable().has_value() && model.starts_with("/") &&
           isFileWithAccess(std::filesystem::path(std::string(model)), R_OK);
}

} // namespace vellorquin
