#include "app/library/app_settings.h"
#include "app/library/provider_preset.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(ProviderPreset, RawValuesAreExact) {
    EXPECT_EQ(platform::fromString<ProviderPreset>("lmStudio"), ProviderPreset::lmStudio);
    EXPECT_FALSE(platform::fromString<ProviderPreset>("LMStudio"));
    EXPECT_FALSE(platform::fromString<ProviderPreset>("lmstudio"));
    ASSERT_EQ(kAllProviderPresets.size(), 6u);
    EXPECT_EQ(menuLabel(kAllProviderPresets[1]), "Claude");
}

TEST(ProviderPreset, ChoosingOneReplacesTheEndpointAndEmptiesTheModel) {
    AppSettings s;
    apply(ProviderPreset::openAI, s);
    s.rewriteModel = "gpt-typed";
    apply(ProviderPreset::anthropic, s);
    EXPECT_EQ(s.rewriteEndpoint, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(s.rewriteModel, "");
    apply(ProviderPreset::gemini, s);
    EXPECT_EQ(s.rewriteEndpoint,
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash:generateContent");
}

TEST(ProviderPreset, LocalPresetsUsePlainHttpOnLoopback) {
    EXPECT_EQ(endpoint(ProviderPreset::ollama), "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(endpoint(ProviderPreset::lmStudio), "http://localhost:1234/v1/chat/completions");
    AppSettings s;
    applyInstalledOllama(s);
    EXPECT_EQ(s.rewriteEndpoint, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(s.rewriteModel, "qwen3:8b");
}

} // namespace
} // namespace vellorquin
