#include "app/ui/shell/main_view_labels.h"

#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

TEST(FormattingRoute, FollowsTheModesInstructionConnectionModelAndHost) {
    const platform::Uuid rewriteID = platform::Uuid::random();
    const platform::Uuid speechID = platform::Uuid::random();
    struct Case {
        const char* name;
        std::string instruction;
        std::optional<platform::Uuid> connection;
        std::string modelOverride;
        std::string settingsModel;
        std::string settingsEndpoint;
        std::string connectionKind = "rewrite";
        std::string connectionModel = "llama3";
        std::string connectionEndpoint = "https://api.example.com/v1/chat/completions";
        const char* route;
    };
    const Case cases[] = {
        {"no instruction", "", rewriteID, "gpt", "gpt", "https://x", "rewrite", "m", "https://x",
         "Formatting off · raw text"},
        {"missing connection", "Tidy up.", platform::Uuid::random(), "", "", "", "rewrite", "m", "https://x",
         "Formatting · connection missing"},
        {"connection of another kind", "Tidy up.", speechID, "", "", "", "speech", "m", "https://x",
         "Formatting · connection missing"},
        {"spaces as override", "Tidy up.", rewriteID, "   ", "", "", "rewrite", "llama3", "https://x",
         "Formatting off · raw text"},
        {"connection model, remote", "Tidy up.", rewriteID, "", "", "", "rewrite", "llama3",
         "https://api.example.com/v1", "Formatting · remote endpoint"},
        {"settings model, capital localhost", "Tidy up.", std::nullopt, "", "llama3",
         "http://LOCALHOST:11434/v1/chat/completions", "rewrite", "", "", "Formatting · local server"},
        {"IPv6 loopback", "Tidy up.", std::nullopt, "", "llama3", "http://[::1]:11434/v1", "rewrite", "", "",
         "Formatting · local server"},
        {"empty endpoint", "Tidy up.", std::nullopt, "", "llama3", "", "rewrite", "", "",
         "Formatting · remote endpoint"},
        {"not a URL", "Tidy up.", std::nullopt, "", "llama3", "localhost:11434/v1", "rewrite", "", "",
         "Formatting · remote endpoint"},
        {"no model anywhere", "Tidy up.", std::nullopt, "", " \n", "http://localhost:1", "rewrite", "", "",
         "Formatting off · raw text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryState library;
        library.settings.rewriteModel = c.settingsModel;
        library.settings.rewriteEndpoint = c.settingsEndpoint;
        ProviderConnection connection;
        connection.id = c.connectionKind == "speech" ? speechID : rewriteID;
        connection.kind = c.connectionKind;
        connection.model = c.connectionModel;
        connection.endpoint = c.connectionEndpoint;
        library.connections = {connection};
        DictationMode mode;
        mode.instruction = c.instruction;
        mode.rewriteConnectionID = c.connection;
        mode.rewriteModelOverride = c.modelOverride;
        EXPECT_EQ(formattingRoute(mode, library), c.route);
    }
}

TEST(EngineLabel, IsOnDeviceOnlyForTheLocalProviderWithoutASpeechConnection) {
    AppSettings settings;
    DictationMode mode;
    settings.speechProvider = "local";
    EXPECT_EQ(engineLabel(mode, settings), (EngineLabel{"On-device transcription", "lock.shield"}));
    mode.speechConnectionID = platform::Uuid::random();
    EXPECT_EQ(engineLabel(mode, settings), (EngineLabel{"API transcription", "cloud"}));
    mode.speechConnectionID.reset();
    settings.speechProvider = "Local";
    EXPECT_EQ(engineLabel(mode, settings).text, "API transcription");
}

} // namespace
} // namespace vellorquin::ui
