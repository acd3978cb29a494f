#pragma once

// A model hub for tests on 127.0.0.1: the tree listing (of one folder, or with "recursive=true" of everything
// below it) with the content digests the hub lists and paging by the "Link" header, and file transfers with
// ETags, Range and If-Range, and optional redirects. Files are served from memory; a test may script the
// next answers for one file path or listing path. Header-only, for test executables (which link
// cpp-httplib).

#include "platform/crypto.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

class FakeModelHub {
public:
    struct File {
        std::string content;
        std::string etag = "\"etag-1\"";
        std::string lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
        bool lfs = true; // lists an "lfs" object (the content's SHA-256) rather than an "oid" (git blob id)
        bool listSize = true; // lists the "size"
    };

    struct Seen {
        std::string path; // as the server decoded it
        std::string query;
        std::map<std::string, std::string> headers; // Range, If-Range, Authorization when sent
    };

    // A scripted answer for the next request of a file path, or of a listing by its request path
    // ("/api/models/<repo>/tree/<revision>/<folder>").
    using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeModelHub() {
        auto& routes = server_.routes();
        routes.Get(R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(?:/(.+))?)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       listing(request, response);
                   });
        routes.Get(R"(/cdn/([^/]+/[^/]+)/([^/]+)/(.+))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       serve(request, response, request.matches[1], request.matches[2], request.matches[3]);
                   });
        routes.Get(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       if (redirects_) {
                           record(request);
                           response.set_redirect("/cdn/" + std::string(request.matches[1]) + "/" +
                                                 std::string(request.matches[2]) + "/" +
                                                 encodedPath(request.matches[3]));
                           return;
                       }
                       serve(request, response, request.matches[1], request.matches[2], request.matches[3]);
                   });
    }

    // The hub's handlers read the hub and the scripts a test gave it: declare the guard after both.
    ~FakeModelHub() { server_.stop(); }
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    [[nodiscard]] LocalHttpServer::Serving start() { return server_.start(); }
    LocalHttpServer& server() { return server_; }
    std::string url() const { return server_.url(""); }

    // Adds a file to a repository ("owner/name") at a revision.
    void addFile(const std::string& repo, const std::string& path, File file,
                 const std::string& revision = "main") {
        std::lock_guard lock(mutex_);
        repos_[repo + "@" + revision][path] = std::move(file);
    }
    // A raw listing page for a folder, in place of the one made from the files.
    void setListing(const std::string& repo, const std::string& folder, std::string json,
                    const std::string& revision = "main") {
        std::lock_guard lock(mutex_);
        listings_[repo + "@" + revision + ":" + folder] = std::move(json);
    }
    void script(const std::string& filePath, Script answer) {
        std::lock_guard lock(mutex_);
        scripts_[filePath].push_back(std::move(answer));
    }
    // The next transfer of the file sends the first half of `bytes`, then holds until the server is released.
    void holdHalfway(const std::string& filePath, std::string bytes) {
        script(filePath, [this, bytes = std::move(bytes)](const httplib::Request&,
                                                          httplib::Response& response) {
            response.set_content_provider(bytes.size(), "application/octet-stream",
                                          [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                              const std::size_t half = bytes.size() / 2;
                                              if (offset < half)
                                                  return sink.write(bytes.data() + offset, half - offset);
                                              server_.waitForRelease();
                                              return sink.write(bytes.data() + offset, bytes.size() - offset);
                                          });
        });
    }
    void setPageSize(std::size_t size) { pageSize_ = size; }
    void setRedirects(bool on) { redirects_ = on; }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Requests whose path begins with this text.
    std::vector<Seen> seen(const std::string& prefix) const {
        std::vector<Seen> matching;
        for (const auto& request : seen()) {
            if (request.path.starts_with(prefix))
                matching.push_back(request);
        }
        return matching;
    }
    void clearSeen() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    // Serves `file` with Range and If-Range as the hub does.
    static void serveFile(const httplib::Request& request, httplib::Response& response, const File& file) {
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("ETag", file.etag);
        if (!file.lastModified.empty())
            response.set_header("Last-Modified", file.lastModified);
        const auto range = request.get_header_value("Range");
        const auto ifRange = request.get_header_value("If-Range");
        const bool validatorHolds = ifRange.empty() || ifRange == file.etag || ifRange == file.lastModified;
        if (range.starts_with("bytes=") && range.ends_with("-") && validatorHolds) {
            const auto offset = std::stoull(range.substr(6, range.size() - 7));
            if (offset >= file.content.size()) {
                response.status = 416;
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                     std::to_string(file.content.size() - 1) + "/" +
                                                     std::to_string(file.content.size()));
            response.set_content(file.content.substr(offset), "application/octet-stream");
            return;
        }
        response.set_content(file.content, "application/octet-stream");
    }

private:
    static std::string encodedPath(const std::string& path) {
        static const char* digits = "0123456789ABCDEF";
        std::string encoded;
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += digits[c >> 4];
                encoded += digits[c & 15];
            }
        }
        return encoded;
    }

    // A file's listing entry with the digests the hub publishes.
    static nlohmann::json entry(const std::string& path, const File& file) {
        nlohmann::json entry = {{"type", "file"}, {"path", path}};
        if (file.listSize)
            entry["size"] = file.content.size();
        if (file.lfs) {
            entry["lfs"] = {{"oid", platform::crypto::sha256Hex(file.content)},
                            {"size", file.content.size()}};
        } else {
            std::string blob = "blob " + std::to_string(file.content.size());
            blob.push_back('\0');
            entry["oid"] = platform::crypto::hex(platform::crypto::sha1(blob + file.content));
        }
        return entry;
    }

    void record(const httplib::Request& request) {
        Seen seen{request.path, {}, {}};
        for (const auto& [name, value] : request.params)
            seen.query += (seen.query.empty() ? "" : "&") + name + "=" + value;
        for (const char* name : {"Range", "If-Range", "Authorization"}) {
            if (request.has_header(name))
                seen.headers[name] = request.get_header_value(name);
        }
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
    }

    void listing(const httplib::Request& request, httplib::Response& response) {
        record(request);
        const std::string repo = request.matches[1];
        const std::string revision = request.matches[2];
        const std::string folder = request.matches[3];
        const bool recursive = request.get_param_value("recursive") == "true";
        std::unique_lock lock(mutex_);
        if (auto script = scripts_.find(request.path); script != scripts_.end() && !script->second.empty()) {
            auto answer = std::move(script->second.front());
            script->second.pop_front();
            lock.unlock();
            answer(request, response);
            return;
        }
        if (const auto raw = listings_.find(repo + "@" + revision + ":" + folder); raw != listings_.end()) {
            response.set_content(raw->second, "application/json");
            return;
        }
        const auto found = repos_.find(repo + "@" + revision);
        if (found == repos_.end()) {
            response.status = 404;
            response.set_content("{\"error\":\"Repository not found\"}", "application/json");
            return;
        }
        // The direct children of the folder: files, and the folders that lead to deeper files; recursively,
        // every folder and file below it.
        nlohmann::json entries = nlohmann::json::array();
        std::set<std::string> folders;
        const std::string prefix = folder.empty() ? "" : folder + "/";
        for (const auto& [path, file] : found->second) {
            if (!path.starts_with(prefix))
                continue;
            const std::string rest = path.substr(prefix.size());
            for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
                const std::string child = prefix + rest.substr(0, slash);
                if (folders.insert(child).second)
                    entries.push_back({{"type", "directory"}, {"path", child}, {"size", 0}});
                if (!recursive)
                    break;
            }
            if (!recursive && rest.find('/') != std::string::npos)
                continue;
            entries.push_back(entry(path, file));
        }
        lock.unlock();
        // Pages of pageSize_ entries, the next one announced by "Link".
        const std::size_t cursor =
            request.has_param("cursor") ? std::stoul(request.get_param_value("cursor")) : 0;
        nlohmann::json page = nlohmann::json::array();
        for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize_; ++i)
            page.push_back(entries[i]);
        if (cursor + pageSize_ < entries.size()) {
            response.set_header("Link",
                                "<" + server_.url(request.path) + "?" + (recursive ? "recursive=true&" : "") +
                                    "cursor=" + std::to_string(cursor + pageSize_) + ">; rel=\"next\"");
        }
        response.set_content(page.dump(), "application/json");
    }

    void serve(const httplib::Request& request, httplib::Response& response, const std::string& repo,
               const std::string& revision, const std::string& path) {
        record(request);
        std::unique_lock lock(mutex_);
        if (auto script = scripts_.find(path); script != scripts_.end() && !script->second.empty()) {
            auto answer = std::move(script->second.front());
            script->second.pop_front();
            lock.unlock();
            answer(request, response);
            return;
        }
        const auto found = repos_.find(repo + "@" + revision);
        if (found == repos_.end() || !found->second.contains(path)) {
            response.status = 404;
            response.set_content("Entry not found", "text/plain");
            return;
        }
        const File file = found->second.at(path);
        lock.unlock();
        serveFile(request, response, file);
    }

    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, File>> repos_;
    std::map<std::string, std::string> listings_;
    std::map<std::string, std::deque<Script>> scripts_;
    std::vector<Seen> seen_;
    std::size_t pageSize_ = 1000;
    bool redirects_ = false;
};

// What a test of model downloads stands on: no proxy and no hub token, a fresh data folder, and the registry
// pointed at the hub once the test has added its files and called `startHub()`. Fixtures derive from it. The
// hub serves until the environment goes, after the fixture's own members: its scripts read only the hub's
// data or copies.
struct ModelHubTestEnvironment {
    void startHub() {
        serving = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
    }

    NoProxyEnvironment noProxy;
    ScopedEnv token{"HF_TOKEN", nullptr};
    TempDir temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp / "data").c_str()};
    FakeModelHub hub;
    std::optional<ScopedEnv> registry;
    LocalHttpServer::Serving serving; // last: stops serving before the hub's data goes
};

} // namespace testing_support
