#include "engine/models/model_registry.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;

// Each test starts and ends without overrides.
class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
};

struct MapCase {
    std::string path;
    std::string expected;
};

TEST_F(ModelRegistryTest, MapsRepositoryPathsByTheLongestMatchingKey) {
    EXPECT_EQ(ModelRegistry::mapRepoPath("a/b"), "a/b");
    ModelRegistry::setRepoOverrides({{"a/b", "c/d"}, {"a", "z"}, {"owner/model", "mirror/model"}});
    const MapCase cases[] = {
        {"a/b", "c/d"},
        {"a/b/sub/x", "c/d/sub/x"},
        {"a/bc", "z/bc"},
        {"a/c", "z/c"},
        {"owner/models", "owner/models"},
        {"A/b", "A/b"},
        {"a/b/", "c/d/"},
        {"b", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelRegistry::mapRepoPath(c.path), c.expected) << c.path;
}

TEST_F(ModelRegistryTest, MapsRevisionsByTheCatalogueSpelling) {
    EXPECT_EQ(ModelRegistry::mapRevision("a/b", "main"), "main");
    ModelRegistry::setRevisionOverrides({{"a/b", "stable"}});
    ModelRegistry::setRepoOverrides({{"a/b", "c/d"}});
    EXPECT_EQ(ModelRegistry::mapRevision("a/b/sub", "main"), "stable");
    EXPECT_EQ(ModelRegistry::mapRevision("a/bc", "main"), "main");
    EXPECT_EQ(ModelRegistry::mapRevision("c/d", "main"), "main");
}

// The custom base is process-wide and cannot be cleared, so it is tested in a child process.
TEST(ModelRegistryBase, EnvironmentOrderAndCustomBase) {
    {
        ScopedEnv registry("REGISTRY_URL", nullptr);
        ScopedEnv model("MODEL_REGISTRY_URL", nullptr);
        EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    }
    {
        ScopedEnv registry("REGISTRY_URL", "http://mirror.example/");
        ScopedEnv model("MODEL_REGISTRY_URL", "http://other.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.example/");
        ModelRegistry::setRepoOverrides({});
        EXPECT_EQ(ModelRegistry::resolveModel("a/b", "x.bin", "main"),
                  "http://mirror.example//a/b/resolve/main/x.bin");
    }
    {
        ScopedEnv registry("REGISTRY_URL", "");
        ScopedEnv model("MODEL_REGISTRY_URL", "http://other.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "");
    }
    {
        ScopedEnv registry("REGISTRY_URL", nullptr);
        ScopedEnv model("MODEL_REGISTRY_URL", "http://other.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://other.example");
    }
    EXPECT_EXIT(
        {
            ScopedEnv registry("REGISTRY_URL", "http://mirror.example");
            ModelRegistry::setBaseURL("http://custom.example");
            std::exit(ModelRegistry::baseURL() == "http://custom.example" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTest, BuildsAddresses) {
    ScopedEnv registry("REGISTRY_URL", "https://hub.example");
    EXPECT_EQ(ModelRegistry::resolveModel("a/b", "dir/file.bin", "main"),
              "https://hub.example/a/b/resolve/main/dir/file.bin");
    EXPECT_EQ(ModelRegistry::apiModels("a/b", "tree/main"), "https://hub.example/api/models/a/b/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("d/e", "tree/main"),
              "https://hub.example/api/datasets/d/e/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("d/e", "f.json", "v1"),
              "https://hub.example/datasets/d/e/resolve/v1/f.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/e", "v1"), "https://hub.example/datasets/d/e/resolve/v1");
    ModelRegistry::setRepoOverrides({{"a/b", "c/d"}});
    EXPECT_EQ(ModelRegistry::apiModels("a/b", "tree/main"), "https://hub.example/api/models/c/d/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("a/b", "x"), "https://hub.example/api/datasets/a/b/x");
    try {
        ModelRegistry::resolveModel("a/b", "has space.bin", "main");
        FAIL() << "accepted an address with a blank";
    } catch (const ModelRegistry::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid URL construction: https://hub.example/c/d/resolve/main/has space.bin");
    }
}

TEST_F(ModelRegistryTest, ConcurrentReadersSeeWholeTables) {
    std::jthread writer([](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() && i < 2000; ++i) {
            ModelRegistry::setRepoOverrides(i % 2 ? ModelRegistry::OverrideTable{{"a/b", "c/d"}, {"a", "x"}}
                                                  : ModelRegistry::OverrideTable{});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto mapped = ModelRegistry::mapRepoPath("a/b/f");
        ASSERT_TRUE(mapped == "a/b/f" || mapped == "c/d/f") << mapped;
    }
}

struct ProxyCase {
    const char* https;
    const char* http;
    std::optional<ModelRegistry::ProxySettings> expected;
    std::string logged;
};

TEST(ModelRegistryProxy, ReadsHostAndPortOfTheLowerCaseVariables) {
    using Endpoint = ModelRegistry::ProxyEndpoint;
    const ProxyCase cases[] = {
        {nullptr, nullptr, std::nullopt, ""},
        {"http://proxy.example:3128", nullptr,
         ModelRegistry::ProxySettings{Endpoint{"proxy.example", 3128}, {}},
         "Configured HTTPS proxy: proxy.example:3128"},
        {"http://proxy.example", nullptr, std::nullopt, "Invalid HTTPS proxy URL: http://proxy.example"},
        {"http://alice:s3cret@proxy.example", "http://web.example:8080",
         ModelRegistry::ProxySettings{{}, Endpoint{"web.example", 8080}},
         "Invalid HTTPS proxy URL: http://proxy.example"},
        {"not a url", "http://bob:pw@web.example:80/path",
         ModelRegistry::ProxySettings{{}, Endpoint{"web.example", 80}}, "Invalid HTTPS proxy URL: not a url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.https ? c.https : "(none)");
        ScopedEnv https("https_proxy", c.https);
        ScopedEnv http("http_proxy", c.http);
        testing::internal::CaptureStderr();
        const auto settings = ModelRegistry::configureProxySettings();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings, c.expected);
        // Only warnings reach standard error; no password ever does.
        if (c.logged.starts_with("Invalid")) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("s3cret"), std::string::npos);
        EXPECT_EQ(log.find("alice"), std::string::npos);
    }
}

TEST(ModelRegistryProxy, LogLinesNeverCarryUserInformation) {
    EXPECT_EQ(withoutUserInformation("http://alice:s3cret@proxy.example:3128/x"),
              "http://proxy.example:3128/x");
    EXPECT_EQ(withoutUserInformation("alice:s3cret@proxy.example:3128"), "proxy.example:3128");
    EXPECT_EQ(withoutUserInformation("http://a@b:c@proxy.example"), "http://proxy.example");
    EXPECT_EQ(withoutUserInformation("http://proxy.example/a@b"), "http://proxy.example/a@b");
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.example:3128", "SOCKS"), std::nullopt);
}

} // namespace
} // namespace corvenna
