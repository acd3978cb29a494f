#include "app/capture/capture_folder.h"

#include "platform/paths.h"
#include "platform/uuid.h"

#include <array>
#include <utility>

namespace vellorquin {
namespace {

struct CaptureName {
    CaptureKind kind;
    std::string_view prefix;
    std::string_view extension;
};

// The longer prefix first: "meeting-" begins the other meeting names too.
constexpr std::array kCaptureNames{
    CaptureName{CaptureKind::meetingMicrophone, "meeting-microphone-", ".wav"},
    CaptureName{CaptureKind::meetingSystem, "meeting-system-", ".m4a"},
    CaptureName{CaptureKind::meetingMix, "meeting-", ".m4a"},
    CaptureName{CaptureKind::dictation, "", ".wav"},
    CaptureName{CaptureKind::meetingMix, "", ".m4a"},
};

// The kind and id a capture's file name gives.
std::optional<std::pair<CaptureKind, platform::Uuid>> parsedCaptureName(std::string_view fileName) {
    for (const CaptureName& name : kCaptureNames) {
        if (!fileName.starts_with(name.prefix) || !fileName.ends_with(name.extension))
            continue;
        const std::string_view id =
            fileName.substr(name.prefix.size(), fileName.size() - name.prefix.size() - name.extension.size());
        if (const std::optional<platform::Uuid> parsed = platform::Uuid::parse(id))
            return std::pair(name.kind, *parsed);
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path captureFolder() {
    return platform::paths::temporaryFolder();
}

std::filesystem::path newCaptureFile(CaptureKind kind) {
    for (const CaptureName& name : kCaptureNames)
        if (name.kind == kind)
            return captureFolder() / (std::string(name.prefix) + platform::Uuid::random().string() +
                                      std::string(name.extension));
    return {};
}

std::filesystem::path newPreviewFile(const std::string& extension) {
    return captureFolder() / ("preview-" + platform::Uuid::random().string() + "." + extension);
}

std::optional<CaptureKind> captureKindOf(std::string_view fileName) {
    if (const auto parsed = parsedCaptureName(fileName))
        return parsed->first;
    return std::nullopt;
}

std::optional<platform::Uuid> captureIdOf(std::string_view fileName) {
    if (const auto parsed = parsedCaptureName(fileName))
        return parsed->second;
    return std::nullopt;
}

} // namespace vellorquin
