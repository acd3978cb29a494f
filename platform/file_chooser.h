#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Kinds of file a chooser offers; the desktop maps them to its own filters.
enum class FileType { audio, movie, plainText, commaSeparatedText, json };

struct OpenFileRequest {
    std::string title;
    std::vector<FileType> allowedTypes; // empty: any file
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    std::optional<std::filesystem::path> startDirectory;
};

struct SaveFileRequest {
    std::string title;
    std::vector<FileType> allowedTypes;
    std::string proposedName;
    std::optional<std::filesystem::path> startDirectory;
};

// Modal open and save dialogs. Each call returns when the user has closed the dialog: the chosen path, or
// nothing when the dialog was cancelled. One selection only. Main thread only.
class FileChooser {
public:
    virtual ~FileChooser() = default;

    virtual std::optional<std::filesystem::path> chooseFileToOpen(const OpenFileRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFileToSave(const SaveFileRequest& request) = 0;
};

} // namespace platform
