#pragma once

// A store over the test doubles that runs the application's own processing task, with a stand-in
// whisper-cli answering known text, real speech recordings, and a local OpenAI-compatible server.

#include "app/core/app_store_fixture.h"
#include "app/dictation/dictation_test_support.h"
#include "app/dictation/processing_task.h"
#include "testing/eventually.h"
#include "testing/local_http_server.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vellorquin {

class ProcessingFixture : public AppStoreFixture {
protected:
    static void SetUpTestSuite() {
        media_ = std::make_unique<testing_support::TempDir>();
        speech_ = test_media::speak(*media_ / "speech.wav", "Please email Lumen Corp about the launch.");
    }
    static void TearDownTestSuite() { media_.reset(); }

    // Starts the store with the application's own processing task, local transcription through the
    // stand-in tool, and whatever `configure` changes; the library is saved as configured, in `library` when
    // given (else root()).
    AppStore& begin(const std::function<void(LibraryState&)>& configure = {},
                    const std::optional<std::filesystem::path>& folder = std::nullopt) {
        doubles->secrets = secrets;
        auto services = AppStoreFixture::services();
        services.processRecording = nullptr;
        AppStore::Options started = options();
        if (folder)
            started.root = *folder;
        store = std::make_unique<AppStore>(queue, std::move(services), std::move(started));
        queue.runUntilIdle();
        testing_support::writeFile(dir / "model.bin", "ggml");
        store->updateLibrary([&](LibraryState& library) {
            library.settings.speechProvider = "local";
            library.settings.localExecutable = tool.string();
            library.settings.localModel = (dir / "model.bin").string();
            library.settings.language = "en";
            library.modes.insert(library.modes.begin(), plainMode());
            library.selectedModeID = library.modes.front().id;
            if (configure)
                configure(library);
        });
        EXPECT_TRUE(store->persist(store->library()));
        store->observe([this] {
            if (statuses.empty() || statuses.back() != store->status())
                statuses.push_back(store->status());
        });
        return *store;
    }

    // Ends the store and starts over with new doubles, an empty library folder and no tool calls, for the
    // next case of a table.
    void freshStart() {
        store.reset();
        doubles = makeDoubles();
        std::filesystem::remove_all(root());
        std::filesystem::remove(dir / "calls.log");
        statuses.clear();
    }

    // A mode without instruction that pastes.
    static DictationMode plainMode() {
        DictationMode mode;
        mode.name = "Plain";
        return mode;
    }

    // A fresh copy of the spoken recording, as a capture leaves it.
    std::filesystem::path recording(const std::string& name = "capture.wav") {
        const auto file = dir / name;
        std::filesystem::copy_file(speech_, file, std::filesystem::copy_options::overwrite_existing);
        return file;
    }

    void reply(const std::string& text) {
        testing_support::writeFile(dir / "reply.json", dictation_test::whisperReply(text));
    }

    // Runs until the processing task has ended and everything it left on the queue (pauses included).
    // `limit` bounds each wait for background work: only a hang may pass it.
    void settle(std::chrono::milliseconds limit = testing_support::kHangLimit) {
        ASSERT_TRUE(queue.runUntil([&] { return !store->isProcessing(); }, limit));
        queue.runUntilIdle(true, limit);
    }
    // Runs the queue while waiting in real time for something outside it, such as a file the stand-in tool
    // writes once it runs.
    bool runUntilOutside(const std::function<bool()>& done) {
        return testing_support::eventually([&] {
            queue.runUntilIdle(false, std::chrono::milliseconds(1));
            return done();
        });
    }
    // A stand-in tool that writes its process id into `pidFile` and then waits for ten minutes.
    std::filesystem::path slowTool(const std::filesystem::path& pidFile) const {
        return dictation_test::fakeWhisperCli(dir.path(),
                                              "echo $$ > '" + pidFile.string() + "'\nexec sleep 600");
    }
    // The process id the slow tool wrote, once it has written all of it.
    static std::optional<pid_t> toolProcess(const std::filesystem::path& pidFile) {
        if (!std::filesystem::exists(pidFile))
            return std::nullopt;
        const std::string text = testing_support::readFile(pidFile);
        if (!text.ends_with('\n'))
            return std::nullopt;
        return static_cast<pid_t>(std::stoi(text));
    }
    // For roads that run the real whisper-cli: generous enough for a loaded two-processor machine.
    static constexpr std::chrono::minutes kRealToolLimit{5};

    std::vector<std::vector<std::string>> toolCalls() const {
        return dictation_test::whisperCalls(dir.path());
    }

    // Makes every later save of the library fail: an entry whose duration cannot be written.
    void breakSaving() {
        store->updateLibrary([](LibraryState& library) {
            Transcript broken;
            broken.title = "broken";
            broken.duration = std::numeric_limits<double>::quiet_NaN();
            library.history.push_back(broken);
        });
    }

    const Transcript* entryTitled(const std::string& title) const {
        for (const auto& entry : store->library().history) {
            if (entry.title == title)
                return &entry;
        }
        return nullptr;
    }

    std::filesystem::path recordingsFolder() const { return root() / "Recordings"; }
    std::size_t recordingsCount() const {
        if (!std::filesystem::exists(recordingsFolder()))
            return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(recordingsFolder()),
                                                      std::filesystem::directory_iterator()));
    }

    static std::unique_ptr<testing_support::TempDir> media_;
    static std::filesystem::path speech_;

    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    testing_support::NoProxyEnvironment noProxy_;
    std::filesystem::path tool = dictation_test::fakeWhisperCli(dir.path());
    std::vector<std::string> statuses;
};

inline std::unique_ptr<testing_support::TempDir> ProcessingFixture::media_;
inline std::filesystem::path ProcessingFixture::speech_;

// An OpenAI-compatible provider on 127.0.0.1: audio transcriptions and chat completions, with the requests
// it received.
class FakeProvider {
public:
    struct Received {
        std::string path;
        std::string authorization;
        std::string body;
        std::string model; // the form field of an upload
    };

    FakeProvider() {
        server_.routes().Post("/v1/audio/transcriptions",
                              [this](const httplib::Request& request, httplib::Response& response) {
                                  record(request);
                                  response.status = transcriptionStatus;
                                  response.set_content(transcriptionReply, "application/json");
                              });
        server_.routes().Post(
            "/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
                record(request);
                if (onChat)
                    onChat();
                response.status = chatStatus;
                response.set_content(platform::writeJson(platform::Json{
                                         {"choices",
                                          {{{"message", {{"role", "assistant"}, {"content", chatReply}}},
                                            {"finish_reason", "stop"}}}}}),
                                     "application/json");
            });
        serving_ = server_.start();
    }

    std::string url(std::string_view path) const { return server_.url(path); }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

    std::string transcriptionReply = R"({"text":"Cloud words"})";
    int transcriptionStatus = 200;
    std::string chatReply = "Formatted reply.";
    int chatStatus = 200;
    std::function<void()> onChat; // runs on the server's thread while the request waits

private:
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        std::string model;
        if (request.has_file("model"))
            model = request.get_file_value("model").content;
        received_.push_back({request.path, request.get_header_value("Authorization"), request.body, model});
    }

    mutable std::mutex mutex_;
    std::vector<Received> received_;
    testing_support::LocalHttpServer server_;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

} // namespace vellorquin
