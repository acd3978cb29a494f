#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"
#include "platform/http.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace corvenna {

// Fetches single auxiliary files of the synthesis engines (lexicons, pronunciation dictionaries, G2P data)
// from a plain URL into a file the caller chooses. One request per call: no resume, no retry, no checksum;
// the HTTP status decides. Calls block; a stop request ends the transfer with platform::HttpError.
class AssetDownloader {
public:
    AssetDownloader() = delete;

    // Both may be called from any thread and may throw.
    using DataWriter = std::function<void(std::string_view bytes, const std::filesystem::path& destination)>;
    using FileMover = std::function<void(const std::filesystem::path& temporaryFile,
                                         const std::filesystem::path& destination)>;

    // How the bytes reach the destination: the whole body in memory handed to a writer, or streamed to a
    // temporary file handed to a mover (memory stays small for large files).
    class TransferMode {
    public:
        static TransferMode data(DataWriter writer) { return TransferMode(std::move(writer)); }
        static TransferMode file(FileMover mover) { return TransferMode(std::move(mover)); }

        const DataWriter* writer() const { return std::get_if<DataWriter>(&transfer_); }
        const FileMover* mover() const { return std::get_if<FileMover>(&transfer_); }

    private:
        explicit TransferMode(DataWriter writer) : transfer_(std::move(writer)) {}
        explicit TransferMode(FileMover mover) : transfer_(std::move(mover)) {}
        std::variant<DataWriter, FileMover> transfer_;
    };

    // One file to fetch.
    struct Descriptor {
        std::string description; // for log lines and the error
        std::string remoteURL;
        std::filesystem::path destinationPath;
        bool skipIfExists = true; // an item at the destination is taken without any request
        TransferMode transferMode = TransferMode::data(defaultDataWriter);
    };

    // The caller's connection settings. Redirects are followed by default, to http and https targets.
    struct Session {
        platform::RedirectPolicy redirects = platform::RedirectPolicy::follow();
        std::optional<std::chrono::milliseconds> idleTimeout; // platform::Http's default when not set
        std::optional<std::chrono::milliseconds> totalTimeout;
        std::optional<std::uint64_t> maximumResponseBytes;
    };

    // A reply outside 200...299: "Unexpected response (status 404) while downloading <description>".
    class Error : public corvenna::Error {
    public:
        Error(std::string description, int statusCode);
        const std::string& description() const noexcept { return description_; }
        int statusCode() const noexcept { return statusCode_; } // -1 without an HTTP status

    private:
        std::string description_;
        int statusCode_;
    };

    // Returns the destination once the file is there. Creates the destination's missing folders (0700) first;
    // a reply outside 2xx throws Error and leaves the destination as it was; transport failures are thrown as
    // platform::HttpError; a writer's or mover's failure is thrown as it is.
    static std::filesystem::path ensure(const Descriptor& descriptor, const Session& session,
                                        const AppLogger& logger, std::stop_token stop = {});

    // The body of a small file, stored nowhere.
    static std::string fetchData(const std::string& url, const std::string& description,
                                 const Session& session, const AppLogger& logger, std::stop_token stop = {});

    // Writes the bytes atomically (temporary file, flush, rename; 0600).
    static void defaultDataWriter(std::string_view bytes, const std::filesystem::path& destination);
    // Moves the temporary file to the destination, replacing what is there (a folder is removed first).
    static void defaultFileMover(const std::filesystem::path& temporaryFile,
                                 const std::filesystem::path& destination);
};

} // namespace corvenna
