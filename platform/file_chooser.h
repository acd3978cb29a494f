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

// A chooser for tests: answers with the paths queued beforehand, as if the user had picked them, and
// cancels when none is queued. Keeps every request it was shown.
class ScriptedFileChooser final : public FileChooser {
public:
    // Queues the next answer; nothing means that the user cancels.
    void answerOpen(std::optional<std::filesystem::path> path) { openAnswers_.push_back(std::move(path)); }
    void answerSave(std::optional<std::filesystem::path> path) { saveAnswers_.push_back(std::move(path)); }

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenFileRequest& request) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SaveFileRequest& request) override;

    const std::vector<OpenFileRequest>& openRequests() const { return openRequests_; }
    const std::vector<SaveFileRequest>& saveRequests() const { return saveRequests_; }

private:
    std::vector<std::optional<std::filesystem::path>> openAnswers_;
    std::vector<std::optional<std::filesystem::path>> saveAnswers_;
    std::vector<OpenFileRequest> openRequests_;
    std::vector<SaveFileRequest> saveRequests_;
};

} // namespace platform
