#include "testing/platform/scripted_file_chooser.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> takeFirst(std::vector<std::optional<std::filesystem::path>>& answers) {
    if (answers.empty())
        return std::nullopt;
    auto answer = std::move(answers.front());
    answers.erase(answers.begin());
    return answer;
}

} // namespace

std::optional<std::filesystem::path> ScriptedFileChooser::chooseFileToOpen(const OpenFileRequest& request) {
    openRequests_.push_back(request);
    return takeFirst(openAnswers_);
}

std::optional<std::filesystem::path> ScriptedFileChooser::chooseFileToSave(const SaveFileRequest& request) {
    saveRequests_.push_back(request);
    return takeFirst(saveAnswers_);
}

} // namespace platform
