#include "app/library/recording_storage.h"

#include "app/library/app_error.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/uuid.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

constexpr std::string_view kDefaultFolderName = "Recordings";
constexpr std::string_view kStateFileName = "recording-storage.json";
constexpr std::string_view kDefaultExtension = "wav";

constexpr std::string_view kUnreadablePreferencesWarning =
    "Folder preferences are unreadable. This recording is preserved in the default folder; the original "
    "preferences file was kept.";
constexpr std::string_view kUnavailableFolderWarning =
    "Your chosen meeting folder is unavailable. This recording is saved in the default folder. Reconnect the "
    "drive or choose another folder.";
constexpr std::string_view kUnsupportedExtension = "Unsupported recording file extension.";
constexpr std::string_view kUnreadablePreferencesPrefix =
    "Recording folder preferences could not be read; the original file is preserved. ";
constexpr std::string_view kChooseWritableFolder = "Choose a writable folder for meeting recordings.";

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string readWholeFile(const std::filesystem::path& file) {
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int code = errno;
        throw platform::SystemError(
            "Could not read " + file.string() + ": " + std::generic_category().message(code), code);
    }
    std::string bytes;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        const int code = errno;
        throw platform::SystemError(
            "Could not read " + file.string() + ": " + std::generic_category().message(code), code);
    }
    return bytes;
}

// The folder's "is a directory" value, following links as the chosen folder may be one. Missing or
// unexaminable folders report the reason in `error`.
bool isDirectory(const std::filesystem::path& folder, std::error_code& error) {
    const auto status = std::filesystem::status(folder, error);
    if (!error && status.type() == std::filesystem::file_type::not_found) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return !error && std::filesystem::is_directory(status);
}

std::string parentOf(const std::string& standardizedPath) {
    const auto slash = standardizedPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return standardizedPath.substr(0, slash);
}

} // namespace

RecordingStorage::State RecordingStorage::State::fromJson(const platform::Json& json, std::string_view path) {
    const platform::JsonObjectReader reader(json, path);
    State state;
    state.meetingDirectory = reader.optional<std::string>("meetingDirectory");
    for (auto& file : reader.required<std::vector<std::string>>("managedFiles")) {
        state.managedFiles.insert(std::move(file));
    }
    if (const auto removing = json.find("removing"); removing != json.end() && !removing->is_null()) {
        const std::string removingPath = platform::joinPath(reader.path(), "removing");
        if (!removing->is_array())
            platform::throwDecodeError(removingPath, "an array");
        for (const platform::Json& item : *removing) {
            const platform::JsonObjectReader removal(item, removingPath);
            state.removing.emplace(removal.required<std::string>("file"),
                                   removal.optional<std::string>("capture"));
        }
    }
    return state;
}

platform::Json RecordingStorage::State::toJson() const {
    platform::Json json = platform::Json::object();
    if (meetingDirectory)
        json["meetingDirectory"] = *meetingDirectory;
    json["managedFiles"] = platform::Json::array();
    for (const auto& file : managedFiles)
        json["managedFiles"].push_back(file);
    if (!removing.empty()) {
        json["removing"] = platform::Json::array();
        for (const auto& [file, capture] : removing) {
            platform::Json removal = {{"file", file}};
            if (capture)
                removal["capture"] = *capture;
            json["removing"].push_back(std::move(removal));
        }
    }
    return json;
}

RecordingStorage::RecordingStorage(const std::filesystem::path& root, WritableCheck isWritable)
    : defaultDirectory_(root / kDefaultFolderName), statePath_(root / kStateFileName),
      isWritable_(isWritable ? std::move(isWritable) : [](const std::filesystem::path& folder) {
          return ::access(folder.c_str(), W_OK) == 0;
      }) {
    std::error_code error;
    const auto status = std::filesystem::status(statePath_, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    try {
        if (error) {
            throw platform::SystemError("Could not examine " + statePath_.string() + ": " + error.message(),
                                        error.value());
        }
        state_ = platform::decodeJson<State>(platform::parseJson(readWholeFile(statePath_)), "");
    } catch (const std::exception& e) {
        // Kept for the life of the instance: the file is never overwritten while its content is unknown.
        loadError_ = e.what();
    }
}

std::filesystem::path RecordingStorage::destination(bool isMeeting, std::string_view extension,
                                                    std::optional<platform::Uuid> id) {
    warning_.reset();

    std::filesystem::path base = isMeeting && state_.meetingDirectory
                                     ? std::filesystem::path(*state_.meetingDirectory)
                                     : defaultDirectory_;
    if (loadError_) {
        base = defaultDirectory_;
        warning_ = std::string(kUnreadablePreferencesWarning);
    } else if (!isDefaultDirectory(base)) {
        std::error_code error;
        if (!isDirectory(base, error) || !isWritable_(base)) {
            base = defaultDirectory_;
            warning_ = std::string(kUnavailableFolderWarning);
        }
    }

    const bool inDefaultFolder = isDefaultDirectory(base);
    // A chosen folder is never created: a missing one is a drive that is not connected.
    if (inDefaultFolder)
        platform::private_files::createDirectories(base);

    if (extension.empty())
        extension = kDefaultExtension;
    for (const char c : extension) {
        if (!isAsciiLetterOrDigit(c))
            throw AppError(std::string(kUnsupportedExtension));
    }

    const auto location =
        base / (id.value_or(platform::Uuid::random()).string() + "." + std::string(extension));
    if (!inDefaultFolder) {
        State next = state_;
        next.managedFiles.insert(platform::paths::standardized(location.string()));
        persist(next);
        state_ = std::move(next);
    }
    return location;
}

void RecordingStorage::selectMeetingDirectory(const std::optional<std::filesystem::path>& folder) {
    if (loadError_)
        throw AppError(std::string(kUnreadablePreferencesPrefix) + *loadError_);

    State next = state_;
    next.meetingDirectory.reset();
    if (folder) {
        std::error_code error;
        const bool directory = isDirectory(*folder, error);
        if (error) {
            throw platform::SystemError("Could not examine " + folder->string() + ": " + error.message(),
                                        error.value());
        }
        if (!directory || !isWritable_(*folder))
            throw AppError(std::string(kChooseWritableFolder));
        next.meetingDirectory = platform::paths::standardized(folder->string());
    }
    persist(next);
    state_ = std::move(next);
}

void RecordingStorage::forget(const std::filesystem::path& file) {
    const auto path = platform::paths::standardized(file.string());
    if (!state_.managedFiles.contains(path))
        return;
    State next = state_;
    next.managedFiles.erase(path);
    try {
        persist(next);
    } catch (const std::exception&) {
        // The file is already gone; keeping it listed only means a later deletion is tried again.
        return;
    }
    state_ = std::move(next);
}

bool RecordingStorage::listRemovals(const std::map<std::string, std::optional<std::string>>& files) {
    if (loadError_)
        return false;
    State next = state_;
    for (const auto& [file, capture] : files)
        next.removing[file] = capture;
    if (next != state_)
        persist(next);
    state_ = std::move(next);
    return true;
}

void RecordingStorage::endRemovals(const std::vector<std::string>& removed,
                                   const std::vector<std::string>& referenced) {
    State next = state_;
    for (const std::string& file : removed) {
        next.removing.erase(file);
        next.managedFiles.erase(platform::paths::standardized(file));
    }
    for (const std::string& file : referenced)
        next.removing.erase(file);
    if (next == state_ || loadError_)
        return;
    try {
        persist(next);
    } catch (const std::exception&) {
        return;
    }
    state_ = std::move(next);
}

bool RecordingStorage::isManaged(const std::filesystem::path& file) const {
    const auto path = platform::paths::standardized(file.string());
    return parentOf(path) == platform::paths::standardized(defaultDirectory_.string()) ||
           state_.managedFiles.contains(path);
}

std::filesystem::path RecordingStorage::effectiveMeetingDirectory() const {
    return state_.meetingDirectory ? std::filesystem::path(*state_.meetingDirectory) : defaultDirectory_;
}

void RecordingStorage::persist(const State& state) const {
    platform::private_files::createDirectories(statePath_.parent_path());
    platform::private_files::writeAtomically(statePath_, platform::writeJson(state.toJson()));
}

bool RecordingStorage::isDefaultDirectory(const std::filesystem::path& folder) const {
    return platform::paths::standardized(folder.string()) ==
           platform::paths::standardized(defaultDirectory_.string());
}

} // namespace vellorquin
