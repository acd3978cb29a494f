#pragma once

#include "app/transcription/local_whisper_live_service.h"
#include "app/transcription/model_download_service.h"
#include "app/ui/settings/model_downloads_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "testing/fake_model_hub.h"

#include <QProgressBar>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

namespace vellorquin::ui {

// The model hub the downloads reach, made before the application and gone after it, so that it outlives every
// transfer the application starts.
struct ModelHubHolder {
    testing_support::NoProxyEnvironment noProxy;
    testing_support::FakeModelHub hub;
    testing_support::LocalHttpServer::Serving serving; // last: stops serving before the hub's data goes
};

// The Models library page over the real download service, which fetches from a model hub on 127.0.0.1. The
// catalogue has the four models' ids, names and file names with small files (a few hundred kilobytes each)
// that the hub serves by default; a test may script the next answer for a file.
class ModelsPageTest : public ModelHubHolder, public PageTest {
protected:
    static constexpr const char* kRepository = "ggerganov/whisper.cpp";
    // Long enough limits for a loaded two-core machine; they only catch hangs.
    static constexpr int kTransferLimit = 60'000;

    ModelsPageTest() {
        std::uint32_t seed = 1;
        for (LocalModelDescriptor model : LocalModelDescriptor::catalog()) {
            std::string bytes(200'000 + 10'000 * seed, '\0');
            std::uint32_t state = seed++ * 2654435761u;
            for (char& byte : bytes) {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            model.byteCount = static_cast<std::int64_t>(bytes.size());
            model.sha256 = platform::crypto::sha256Hex(bytes);
            hub.addFile(kRepository, model.filename, {bytes});
            contents[model.id] = bytes;
            catalog.push_back(model);
        }
        serving = hub.start();
        remakeDoubles();
    }

    ~ModelsPageTest() override {
        // Whatever a test left held or running ends before the application goes.
        hub.server().release();
        if (application)
            settleUntil([this] {
                return !store().modelDownloads().activeModelID() &&
                       store().localWhisper().state() != LocalWhisperLiveService::kWarming;
            });
    }

    // Fresh doubles whose download service uses this hub and catalogue (for a start or a restart).
    void remakeDoubles() {
        WhisperModelHub source;
        source.baseAddress = hub.url() + "/ggerganov";
        source.catalog = catalog;
        doubles = std::make_unique<doubles::AppStoreDoubles>(queue, models(), source);
    }
    void restart() {
        application.reset();
        remakeDoubles();
        start();
    }

    std::filesystem::path models() const { return dir / "Models"; }
    // This run's temporary folder, below the test's cache home.
    std::filesystem::path temporaryFolder() const { return platform::paths::temporaryFolder(); }
    bool temporaryFolderEmpty() const { return std::filesystem::is_empty(temporaryFolder()); }
    const LocalModelDescriptor& model(const std::string& id) const {
        for (const LocalModelDescriptor& row : catalog)
            if (row.id == id)
                return row;
        throw std::logic_error("no model " + id);
    }

    ModelsView& page() { return show<ModelsView>(SidebarPage::models); }
    const ModelDownloadsView::Row& row(const std::string& id) {
        for (const ModelDownloadsView::Row& row : page().downloads()->rows())
            if (row.model.id == id)
                return row;
        throw std::logic_error("no row " + id);
    }
    ModelDownloadService& downloads() { return store().modelDownloads(); }

    // Runs until the download has ended and the page shows how it ended.
    bool finishDownload() {
        return settleUntil([this] { return !downloads().activeModelID(); }, kTransferLimit) && settlePosted();
    }
    // Downloads a model through its row to the end.
    void download(const std::string& id) {
        row(id).download->click();
        ASSERT_TRUE(finishDownload());
        ASSERT_TRUE(downloads().installed().contains(id)) << downloads().status();
    }

    // The next transfer of the model sends the first half of its file and then holds until the hub is
    // released.
    void holdHalfway(const std::string& id) {
        const std::string& bytes = contents.at(id);
        heldProgress_ = static_cast<double>(bytes.size() / 2) / static_cast<double>(bytes.size());
        hub.holdHalfway(model(id).filename, bytes);
    }

    // Runs until the transfer that holdHalfway() holds has received the whole first half and the page's bar
    // shows it strictly between empty and full. Only then does the bar stay where it is: on a busy machine
    // the first half arrives in several reports, and the bar is already midway after the first.
    bool barMidway() {
        return settleUntil(
            [this] {
                QProgressBar* bar = page().downloads()->progressBar();
                return downloads().progress() == heldProgress_ && bar->isVisibleTo(&page()) &&
                       bar->value() > bar->minimum() && bar->value() < bar->maximum();
            },
            kTransferLimit);
    }

    std::vector<LocalModelDescriptor> catalog;
    std::map<std::string, std::string> contents;

private:
    double heldProgress_ = -1; // the share of the file a held transfer receives
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
};

} // namespace vellorquin::ui
