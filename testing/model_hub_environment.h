#pragma once

// Test support: a model hub on 127.0.0.1 that the engine's registry address points at, serving model folders
// written by testing/make_onnx_models.py, with the library's data folder in a fresh temporary folder. For
// the engines' download and load-with-recovery tests. Header-only, for test executables.

#include "testing/fake_model_hub.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class ModelHubEnvironment {
public:
    ModelHubEnvironment() { dataHome_.emplace("XDG_DATA_HOME", (temp_ / "data").c_str()); }

    // Serves every file below `folder` in the repository ("owner/name") at `prefix` + its path below the
    // folder.
    void serveFolder(const std::string& repo, const std::filesystem::path& folder,
                     const std::string& prefix = "") {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                hub_.addFile(repo, prefix + entry.path().lexically_relative(folder).generic_string(),
                             {readFile(entry.path())});
        }
    }
    // Starts the hub and points the engine at it. The hub serves until the environment goes: its scripts read
    // only the hub's data or copies.
    void start() {
        serving_ = hub_.start();
        registry_.emplace("REGISTRY_URL", hub_.url().c_str());
    }

    FakeModelHub& hub() { return hub_; }
    const TempDir& temp() const { return temp_; }
    // The library's models root: $XDG_DATA_HOME/Corvenna/Models.
    std::filesystem::path modelsRoot() const { return temp_ / "data" / "Corvenna" / "Models"; }
    // Transfers of one file of a repository ("owner/name") at "main".
    std::size_t downloads(const std::string& repo, const std::string& path) const {
        return hub_.seen("/" + repo + "/resolve/main/" + path).size();
    }
    // Every transfer of a file (listings not counted).
    std::size_t transfers() const { return hub_.seen("/Harrowmere/").size(); }

private:
    NoProxyEnvironment noProxy_;
    ScopedEnv token_{"HF_TOKEN", nullptr};
    TempDir temp_;
    std::optional<ScopedEnv> dataHome_;
    FakeModelHub hub_;
    std::optional<ScopedEnv> registry_;
    LocalHttpServer::Serving serving_; // last: stops serving before the hub's data goes
};

} // namespace testing_support
