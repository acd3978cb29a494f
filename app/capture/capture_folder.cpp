#include "app/capture/capture_folder.h"

#include "platform/paths.h"
#include "platform/uuid.h"

namespace vellorquin {

std::filesystem::path captureFolder() {
    return platform::paths::temporaryFolder();
}

std::filesystem::path newCaptureFile(const std::string& extension, const std::string& prefix) {
    return captureFolder() / (prefix + platform::Uuid::random().string() + "." + extension);
}

} // namespace vellorquin
