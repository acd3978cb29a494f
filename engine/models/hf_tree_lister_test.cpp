#include "engine/models/download_types.h"
#include "engine/models/hf_tree_lister.h"
#include "engine/models/repository_path.h"
#include "platform/json.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;

constexpr const char* kBase = "https://hub.test";

// Pages by URL; every other URL answers 404 with an error object.
struct ScriptedPages {
    std::map<std::string, platform::HttpResponse> pages;
    std::vector<std::string> fetched;

    void add(const std::string& url, std::string body, int status = 200, platform::HttpHeaders headers = {}) {
        pages[url] = {status, std::move(headers), std::move(body), url};
    }
    HFTreeLister::Fetch fetch() {
        return [this](const std::string& url) {
            fetched.push_back(url);
            if (auto page = pages.find(url); page != pages.end())
                return page->second;
            return platform::HttpResponse{404, {}, "{\"error\":\"not found\"}", url};
        };
    }
};

std::string tree(const std::string& folder = "") {
    return std::string(kBase) + "/api/models/o/r/tree/main" + (folder.empty() ? "" : "/" + folder);
}

const HFTreeLister::IncludeRule kAll = [](const std::string&, bool) { return true; };

class HFTreeListerTest : public ::testing::Test {
protected:
    ScopedEnv registry_{"REGISTRY_URL", kBase};
    ScriptedPages pages_;
};

TEST_F(HFTreeListerTest, ListsDepthFirstWithSizesAndContentIdentities) {
    pages_.add(tree(), R"([
        {"type":"file","path":"a.json","size":10,"oid":"1111"},
        {"type":"directory","path":"Encoder.mlmodelc"},
        {"type":"directory","path":"Skipped.mlmodelc"},
        {"type":"file","path":"z.bin","size":2.5,"lfs":{"oid":"ffff"},"oid":"2222"},
        {"type":"file","path":"n.bin","lfs":null,"oid":"3333"},
        {"type":"file","size":1},
        {"type":"link","path":"l"},
        {"path":"no-type"}
    ])");
    pages_.add(tree("Encoder.mlmodelc"),
               R"([{"type":"file","path":"Encoder.mlmodelc/coremldata.bin","size":4}])");
    const auto files = HFTreeLister::listTree(
        "o/r", "main", "",
        [](const std::string& path, bool isFolder) { return !(isFolder && path == "Skipped.mlmodelc"); },
        pages_.fetch());
    using ID = RemoteFile::ContentID;
    const std::vector<RemoteFile> expected = {
        {"a.json", 10, ID{ID::Kind::gitBlobSHA1, "1111"}},
        {"Encoder.mlmodelc/coremldata.bin", 4, std::nullopt},
        {"z.bin", -1, ID{ID::Kind::lfsSHA256, "ffff"}},
        {"n.bin", -1, std::nullopt},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(pages_.fetched, (std::vector<std::string>{tree(), tree("Encoder.mlmodelc")}));
}

TEST_F(HFTreeListerTest, FollowsPagesAndStopsWhenACursorRepeats) {
    const platform::HttpHeaders toB{{"Link", "<" + tree() + "?p=2>; rel=\"next\""}};
    const platform::HttpHeaders backToA{{"Link", "<" + tree() + ">; rel=\"next\""}};
    pages_.add(tree(), R"([{"type":"file","path":"a","size":1}])", 200, toB);
    pages_.add(tree() + "?p=2", R"([{"type":"file","path":"b","size":1}])", 200, backToA);
    testing::internal::CaptureStderr();
    const auto files = HFTreeLister::listTree("o/r", "main", "", kAll, pages_.fetch());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, "b");
    EXPECT_NE(log.find("Pagination cursor for repo root repeats " + tree() + "; stopping after 2 page(s)."),
              std::string::npos)
        << log;
}

struct FailureCase {
    const char* name;
    std::string startingAt;
    int status;
    std::string body;
    std::string message;
};

TEST_F(HFTreeListerTest, RefusesAnswersThatAreNotAListing) {
    const FailureCase cases[] = {
        {"rate limited at the root", "", 429, "[]",
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {"unavailable in a folder", "v2", 503, "<html>",
         "Hugging Face rate limit encountered: Rate limited while listing files in v2 (HTTP 503)"},
        {"HTML page", "", 200, "<!DOCTYPE html><html>",
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE "
         "html><html>"},
        {"error object", "", 404, "{\"error\":\"x\"}", "Received an invalid response from Hugging Face."},
        {"list with a non-object", "", 200, "[{\"type\":\"file\",\"path\":\"a\"}, 3]",
         "Received an invalid response from Hugging Face."},
        {"absolute path", "", 200, R"([{"type":"file","path":"/etc/passwd","size":1}])",
         "The model hub listed an unsafe file path: \"/etc/passwd\"."},
        {"parent component", "", 200, R"([{"type":"file","path":"a/../../x","size":1}])",
         "The model hub listed an unsafe file path: \"a/../../x\"."},
        {"empty component", "", 200, R"([{"type":"file","path":"a//x","size":1}])",
         "The model hub listed an unsafe file path: \"a//x\"."},
        {"backslash", "", 200, R"([{"type":"directory","path":"a\\..\\x"}])",
         "The model hub listed an unsafe file path: \"a\\..\\x\"."},
        {"folder listing itself", "v2", 200, R"([{"type":"directory","path":"v2"}])",
         "The model hub listed the folder \"v2\" inside \"v2\", where it does not belong."},
        {"folder outside its parent", "v2", 200, R"([{"type":"directory","path":"v3"}])",
         "The model hub listed the folder \"v3\" inside \"v2\", where it does not belong."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pages_.pages.clear();
        pages_.add(tree(c.startingAt), c.body, c.status);
        try {
            HFTreeLister::listTree("o/r", "main", c.startingAt, kAll, pages_.fetch());
            FAIL() << "listed";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    pages_.pages.clear();
    pages_.add(tree(), "not json");
    EXPECT_THROW(HFTreeLister::listTree("o/r", "main", "", kAll, pages_.fetch()), platform::JsonDecodeError);
}

// A hostile hub that makes up its folders as they are asked for: each holds one file and one deeper folder.
HFTreeLister::Fetch endlesslyNested(std::size_t& requests) {
    return [&requests](const std::string& url) {
        ++requests;
        const std::string prefix = tree() + "/";
        const std::string folder = url.starts_with(prefix) ? url.substr(prefix.size()) : "";
        const std::string inner = folder.empty() ? "d" : folder + "/d";
        const std::string file = folder.empty() ? "f" : folder + "/f";
        return platform::HttpResponse{200,
                                      {},
                                      R"([{"type":"file","path":")" + file + R"(","size":1},)" +
                                          R"({"type":"directory","path":")" + inner + R"("}])",
                                      url};
    };
}

TEST_F(HFTreeListerTest, RefusesFoldersNestedBeyondTheDepthBound) {
    std::size_t requests = 0;
    const auto fetch = endlesslyNested(requests);
    // Every level is entered as long as the rule accepts it; the bound itself is allowed.
    const std::size_t depth = HFTreeLister::kMaximumDepth;
    const auto files = HFTreeLister::listTree(
        "o/r", "main", "",
        [depth](const std::string& path, bool isFolder) {
            return !isFolder || static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) < depth;
        },
        fetch);
    ASSERT_EQ(files.size(), depth + 1);
    EXPECT_EQ(files.front().path, "f");
    EXPECT_EQ(std::count(files.back().path.begin(), files.back().path.end(), '/'), depth);
    EXPECT_EQ(requests, depth + 1);

    // Without an end it stops one level past the bound, long before the stack could run out.
    requests = 0;
    try {
        HFTreeLister::listTree("o/r", "main", "", kAll, fetch);
        FAIL() << "listed";
    } catch (const HubListingLimitError& error) {
        EXPECT_STREQ(
            error.what(),
            "The model hub listed folders nested more than 64 levels deep in o/r; the listing was refused.");
    }
    EXPECT_EQ(requests, depth + 1);
}

TEST_F(HFTreeListerTest, RefusesListingsBeyondTheEntryBound) {
    struct Case {
        const char* name;
        std::size_t entriesPerPage;
    };
    for (const Case c : {Case{"pages of a thousand files", 1000}, Case{"empty pages", 0}}) {
        SCOPED_TRACE(c.name);
        // Every page names a new next page; the hub gives up (404) only long after the bound.
        std::size_t requests = 0;
        const HFTreeLister::Fetch fetch = [&](const std::string& url) {
            if (++requests > 2 * HFTreeLister::kMaximumEntries)
                return platform::HttpResponse{404, {}, "{\"error\":\"enough\"}", url};
            std::string body = "[";
            for (std::size_t i = 0; i < c.entriesPerPage; ++i) {
                body += std::string(i == 0 ? "" : ",") + R"({"type":"file","path":"p)" +
                        std::to_string(requests) + "-" + std::to_string(i) + R"(","size":1})";
            }
            body += "]";
            const std::string next = tree() + "?cursor=" + std::to_string(requests);
            return platform::HttpResponse{200, {{"Link", "<" + next + ">; rel=\"next\""}}, body, url};
        };
        try {
            HFTreeLister::listTree("o/r", "main", "", kAll, fetch);
            FAIL() << "listed";
        } catch (const HubListingLimitError& error) {
            EXPECT_STREQ(error.what(),
                         "The model hub listed more than 100000 entries in o/r; the listing was refused.");
        }
        const std::size_t perPage = std::max<std::size_t>(c.entriesPerPage, 1);
        EXPECT_EQ(requests, HFTreeLister::kMaximumEntries / perPage + 1);
    }
}

TEST_F(HFTreeListerTest, StandardFetchAgainstAHubWithPages) {
    testing_support::NoProxyEnvironment noProxy;
    testing_support::FakeModelHub hub;
    for (const char* path : {"a.json", "b.json", "c.json", "sub/d.bin", "sub/e.bin", "sub/f.bin"})
        hub.addFile("o/r", path, {std::string(3, 'x')});
    hub.setPageSize(2);
    const auto serving = hub.start();
    ScopedEnv registry("REGISTRY_URL", hub.url().c_str());
    ScopedEnv token("HF_TOKEN", "secret");
    const auto files = HFTreeLister::listTree("o/r", "main", "", kAll, HFTreeLister::fetch(HubSession{}));
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.json", "b.json", "c.json", "sub/d.bin", "sub/e.bin",
                                               "sub/f.bin"}));
    const auto requests = hub.seen("/api/models/o/r/tree/main");
    EXPECT_EQ(requests.size(), 4u); // two pages at the root, two in the folder
    for (const auto& request : requests)
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer secret");

    HFClient::setOfflineMode(true);
    try {
        HFTreeLister::listTree("o/r", "main", "sub", kAll, HFTreeLister::fetch(HubSession{}));
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: listTree(/api/models/o/r/tree/main/sub) blocked");
    }
    HFClient::setOfflineMode(false);
}

} // namespace
} // namespace corvenna
