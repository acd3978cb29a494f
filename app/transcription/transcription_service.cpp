#include "app/transcription/transcription_service.h"

#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "app/transcription/audio_chunk_plan.h"
#include "app/transcription/audio_conversion.h"
#include "app/transcription/transcript_merger.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/log_sinks.h"
#include "platform/multipart_body.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellorquin {
namespace {

using platform::unicode::trimmed;

// The private folder of one call: created 0700 under the per-user temporary folder, removed with everything
// in it however the call ends.
class WorkingFolder {
public:
    WorkingFolder()
        : path_(platform::paths::temporaryFolder() /
                (std::string(TranscriptionService::kFolderPrefix) + platform::Uuid::random().string())) {
        platform::private_files::createDirectories(path_);
    }
    ~WorkingFolder() { platform::removeAllIgnoringErrors(path_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& file) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rbe"),
                                                                 &std::fclose);
    if (!stream)
        platform::throwErrno("Could not read " + file.string());
    std::string contents;
    char block[65536];
    while (const std::size_t count = std::fread(block, 1, sizeof block, stream.get()))
        contents.append(block, count);
    if (std::ferror(stream.get()))
        platform::throwErrno("Could not read " + file.string());
    return contents;
}

// The tool's JSON with the control characters inside its strings taken out, whether raw (which JSON forbids
// and which fails the whole file) or escaped: a stray backspace or bell in a word is nothing to keep in a
// transcript. Only string contents change; the JSON around them stays as it is.
std::string withoutControlCharactersInStrings(std::string_view json) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string result;
    result.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!inString) {
            inString = c == '"';
            result += c;
        } else if (c == '"') {
            inString = false;
            result += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            continue;
        } else if (c == '\\' && i + 1 < json.size()) {
            const char next = json[i + 1];
            if (std::string_view("bfnrt").find(next) != std::string_view::npos) {
                ++i;
            } else if (next == 'u' && i + 5 < json.size() && json.substr(i + 2, 2) == "00" &&
                       hex(json[i + 4]) && hex(json[i + 5]) &&
                       std::stoi(std::string(json.substr(i + 4, 2)), nullptr, 16) < 0x20) {
                i += 5;
            } else {
                result += c;
                result += next;
                ++i;
            }
        } else {
            result += c;
        }
    }
    return result;
}

// A regular file (links followed) that this process may execute or read.
bool isFileWithAccess(const std::string& path, int mode) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), mode) == 0;
}

// The endpoint text as a URL that the provider rule accepts. A text that is no URL at all is refused like
// any other endpoint outside the rule; an empty one counts as missing.
platform::Url validatedEndpoint(const std::optional<std::string>& endpoint) {
    if (!endpoint || endpoint->empty())
        throw ProviderError(std::string(TranscriptionService::kMissingEndpoint));
    const auto url = platform::Url::parse(*endpoint);
    if (!url)
        throw ProviderError(std::string(ProviderHTTP::kEndpointRefused));
    ProviderHTTP::validate(*url);
    return *url;
}

bool isUsablePath(const std::string& path, int mode) {
    const std::string expanded = platform::paths::expandingTilde(path);
    return expanded.starts_with('/') && isFileWithAccess(expanded, mode);
}

void validateLocal(const TranscriptionRequest& request) {
    if (!TranscriptionService::isUsableExecutable(request.localExecutable))
        throw ProviderError(std::string(TranscriptionService::kExecutableUnusable));
    if (!TranscriptionService::isUsableModel(request.localModel))
        throw ProviderError(std::string(TranscriptionService::kModelUnusable));
}

TranscriptionResult local(const TranscriptionRequest& chunk, const std::filesystem::path& directory,
                          std::size_t index, std::stop_token stop, const LocalProcessTiming& timing) {
    const std::string executable = platform::paths::expandingTilde(chunk.localExecutable);
    const std::string model = platform::paths::expandingTilde(chunk.localModel);
    const std::filesystem::path outputBase = directory / ("transcript-" + std::to_string(index));
    // One JSON file at the output base, one word per segment, no timestamps in the printed text.
    std::vector<std::string> arguments = {"-m",  model,
                                          "-f",  chunk.audioPath.string(),
                                          "-oj", "-ml",
                                          "1",   "-sow",
                                          "-of", outputBase.string(),
                                          "-l",  chunk.language.empty() ? "auto" : chunk.language,
                                          "-nt"};
    if (!chunk.vocabulary.empty()) {
        arguments.emplace_back("--prompt");
        arguments.push_back(chunk.vocabulary);
    }
    LocalProcess::run(executable, arguments, directory, stop, timing);
    // The tool cuts its text at token boundaries and can split one character's bytes between two entries;
    // such bytes become U+FFFD, so that one broken character does not fail the whole recording. Control
    // characters in its texts go for the same reason.
    const std::string file = outputBase.string() + ".json";
    const std::string contents = withoutControlCharactersInStrings(
        platform::unicode::toUtf8(platform::unicode::toUtf16(readWholeFile(file))));
    try {
        return TranscriptionResult::decodeWhisper(contents);
    } catch (const platform::JsonDecodeError& error) {
        // The parser's account quotes the file at length: it is for the log, not for the user.
        platform::log_sinks::writeSystemLog(
            platform::log_sinks::SystemLogType::error, "Lumaret", "Transcription",
            "whisper-cli's output " + file + " could not be read: " + error.what());
        throw ProviderError(std::string(TranscriptionService::kUnreadableToolOutput));
    }
}

TranscriptionResult cloud(const TranscriptionRequest& chunk, const SpeechProviderCapabilities& capabilities,
                          std::stop_token stop) {
    return TranscriptionResult::decodeCloud(
        ProviderHTTP::send(TranscriptionService::cloudRequest(chunk, capabilities), std::move(stop)));
}

// The extension written in the upload's file name: the chunk's own in lower case when it is made of letters
// and digits only, "audio" otherwise.
std::string uploadExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = platform::unicode::lowercased(extension);
    const auto characters = platform::unicode::characters(extension);
    const bool plain = !characters.empty() && std::all_of(characters.begin(), characters.end(), [](auto c) {
        return platform::unicode::isLetter(c) || platform::unicode::isNumber(c);
    });
    return plain ? extension : "audio";
}

std::string_view contentType(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"mp4", "audio/mp4"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"webm", "audio/webm"},
    }};
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = platform::unicode::lowercased(extension);
    for (const auto& [known, type] : kTypes) {
        if (extension == known)
            return type;
    }
    return "application/octet-stream";
}

std::optional<platform::Url> parsedEndpoint(const std::optional<std::string>& endpoint) {
    return endpoint ? platform::Url::parse(*endpoint) : std::nullopt;
}

TranscriptionResult transcribeInFolder(const TranscriptionRequest& request,
                                       const std::filesystem::path& folder, std::stop_token stop,
                                       const LocalProcessTiming& timing) {
    const bool isLocal = request.provider == TranscriptionService::kLocalProvider;
    const std::filesystem::path source = AudioConversion::audioSource(request.audioPath, folder, stop);
    const std::filesystem::path input = folder / TranscriptionService::kInputFileName;
    AudioConversion::toWhisperWAV(source, input, stop);
    if (stop.stop_requested())
        throw platform::CancellationError();

    const auto capabilities =
        SpeechProviderCapabilities::resolve(parsedEndpoint(request.endpoint), request.model);
    const double maximumChunk = isLocal ? TranscriptionService::kMaximumChunkSeconds
                                        : std::min(TranscriptionService::kMaximumChunkSeconds,
                                                   (static_cast<double>(capabilities.maximumUploadBytes) -
                                                    TranscriptionService::kUploadEnvelopeBytes) /
                                                       TranscriptionService::kChunkBytesPerSecond);

    using platform::audio::AudioFileOrigin;
    const double duration = platform::audio::probe(input, AudioFileOrigin::ownWav).duration();
    const auto plan =
        AudioChunkPlan::ranges(duration, maximumChunk, TranscriptionService::kChunkOverlapSeconds);
    if (plan.empty()) {
        // Only a recording without frames has nothing to transcribe; audio that no chunk length fits must not
        // pass for silence.
        if (duration > 0)
            throw ProviderError(std::string(TranscriptionService::kChunkTooLarge));
        return {};
    }

    std::vector<std::pair<AudioChunkRange, TranscriptionResult>> results;
    results.reserve(plan.size());
    for (std::size_t index = 0; index < plan.size(); ++index) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::filesystem::path chunkFile = folder / ("chunk-" + std::to_string(index) + ".wav");
        AudioChunkPlan::write(input, chunkFile, plan[index], stop, AudioFileOrigin::ownWav);
        TranscriptionRequest chunk = request;
        chunk.audioPath = chunkFile;
        results.emplace_back(plan[index], isLocal ? local(chunk, folder, index, stop, timing)
                                                  : cloud(chunk, capabilities, stop));
        platform::removeIgnoringErrors(chunkFile);
    }
    return TranscriptMerger::merge(results);
}

} // namespace

bool TranscriptionService::isUsableExecutable(const std::string& path) {
    return isUsablePath(path, X_OK);
}

bool TranscriptionService::isUsableModel(const std::string& path) {
    return isUsablePath(path, R_OK);
}

platform::Task<TranscriptionResult> TranscriptionService::transcribeDetailed(TranscriptionRequest request,
                                                                             LocalProcessTiming timing) {
    // The job owns its request, so it is named before the co_await (see platform::background).
    auto job = [request = std::move(request), timing](std::stop_token stop) {
        return transcribeDetailedBlocking(request, stop, timing);
    };
    co_return co_await platform::background(job);
}

TranscriptionResult TranscriptionService::transcribeDetailedBlocking(const TranscriptionRequest& request,
                                                                     std::stop_token stop,
                                                                     const LocalProcessTiming& timing) {
    if (stop.stop_requested())
        throw platform::CancellationError();
    if (request.provider == kLocalProvider) {
        validateLocal(request);
    } else if (request.provider == kCloudProvider) {
        validatedEndpoint(request.endpoint);
        // Only the check trims: the model goes out as written.
        if (trimmed(request.model).empty())
            throw ProviderError(std::string(kMissingModel));
    } else {
        throw ProviderError(std::string(kUnknownProvider));
    }

    const WorkingFolder folder;
    try {
        return transcribeInFolder(request, folder.path(), stop, timing);
    } catch (...) {
        // A transfer or a tool stopped by the cancellation reports it in its own words; the caller sees one.
        if (stop.stop_requested())
            throw platform::CancellationError();
        throw;
    }
}

platform::HttpRequest TranscriptionService::cloudRequest(const TranscriptionRequest& request,
                                                         const SpeechProviderCapabilities& capabilities) {
    validatedEndpoint(request.endpoint);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(request.audioPath));
    if (capabilities.maximumUploadBytes < size)
        throw ProviderError(std::string(kChunkTooLarge));

    const std::string boundary = "Lumaret-" + platform::Uuid::random().string();
    platform::MultipartBody body(boundary);
    body.addField("model", request.model);
    body.addField("response_format", capabilities.responseFormat);
    if (capabilities.supportsDiarization)
        body.addField("chunking_strategy", "auto");
    if (!request.language.empty() && request.language != "auto")
        body.addField("language", request.language);
    if (capabilities.supportsPrompt && !request.vocabulary.empty())
        body.addField("prompt", request.vocabulary);
    if (capabilities.responseFormat == "verbose_json")
        body.addField("timestamp_granularities[]", "segment");
    body.addFile("file", "recording." + uploadExtension(request.audioPath), contentType(request.audioPath),
                 readWholeFile(request.audioPath));

    platform::HttpRequest http;
    http.method = "POST";
    http.url = *request.endpoint;
    http.idleTimeout = kUploadTimeout;
    http.headers.add("Content-Type", body.contentType());
    if (!request.apiKey.empty())
        http.headers.add("Authorization", "Bearer " + request.apiKey);
    http.body = std::move(body).finish();
    return http;
}

} // namespace vellorquin
