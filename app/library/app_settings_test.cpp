#include "app/library/app_settings.h"
#include "app/library/dictation_mode.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellorquin {
namespace {

using platform::parseJson;
using testing_support::TempDir;

AppSettings decode(const std::string& json) {
    return AppSettings::fromJson(parseJson(json), "settings");
}

TEST(AppSettings, DefaultsAreTheDocumentedValues) {
    const AppSettings s;
    EXPECT_EQ(s.speechProvider, "local");
    EXPECT_EQ(s.speechModel, "whisper-1");
    EXPECT_EQ(s.rewriteEndpoint, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(s.retentionDays, 30);
    EXPECT_EQ(s.toggleShortcut, (HotKeySpec{49, 0x1800}));
    EXPECT_EQ(s.holdShortcut, (HotKeySpec{49, 0x1A00}));
    EXPECT_EQ(s.workflowShortcut, (HotKeySpec{49, 0x1200}));
    EXPECT_EQ(s.modeSwitcherShortcut, (HotKeySpec{40, 0x1800}));
    EXPECT_EQ(s.meetingSource, MeetingAudioSource::mixed);
    EXPECT_EQ(s.recordingOverlayStyle, RecordingOverlayStyle::classic);
    EXPECT_TRUE(s.warmLocalWhisper && s.autoPaste && s.showOverlay);
    EXPECT_EQ(s.meetingTranslationFrom, "en");
    EXPECT_EQ(s.meetingTranslationTo, "de");
}

TEST(AppSettings, DecodingAdjustsRetentionMouseButtonAndOverlayStyle) {
    struct Case {
        const char* json;
        std::int64_t retention;
        std::optional<std::int64_t> button;
        RecordingOverlayStyle style;
    } cases[] = {
        {R"({})", 30, std::nullopt, RecordingOverlayStyle::classic},
        {R"({"retentionDays": -5})", 0, std::nullopt, RecordingOverlayStyle::classic},
        {R"({"retentionDays": 400})", 400, std::nullopt, RecordingOverlayStyle::classic},
        {R"({"mouseRecordingButton": 1})", 30, std::nullopt, RecordingOverlayStyle::classic},
        {R"({"mouseRecordingButton": 5})", 30, std::nullopt, RecordingOverlayStyle::classic},
        {R"({"mouseRecordingButton": 2})", 30, 2, RecordingOverlayStyle::classic},
        {R"({"mouseRecordingButton": 4})", 30, 4, RecordingOverlayStyle::classic},
        {R"({"showOverlay": false})", 30, std::nullopt, RecordingOverlayStyle::none},
        {R"({"showOverlay": false, "recordingOverlayStyle": "mini"})", 30, std::nullopt,
         RecordingOverlayStyle::mini},
        {R"({"showOverlay": true, "recordingOverlayStyle": null})", 30, std::nullopt,
         RecordingOverlayStyle::classic},
    };
    for (const auto& c : cases) {
        const auto s = decode(c.json);
        EXPECT_EQ(s.retentionDays, c.retention) << c.json;
        EXPECT_EQ(s.mouseRecordingButton, c.button) << c.json;
        EXPECT_EQ(s.recordingOverlayStyle, c.style) << c.json;
    }
}

TEST(AppSettings, WrongTypesAndUnknownEnumerationTextsFail) {
    for (const char* json : {R"({"meetingSource": "speakers"})", R"({"meetingSource": "MIXED"})",
                             R"({"recordingOverlayStyle": "big"})", R"({"mouseRecordingBehavior": "press"})",
                             R"({"retainAudio": 1})", R"({"language": 3})", R"({"retentionDays": "30"})",
                             R"({"holdShortcut": {"keyCode": 49}})", R"({"mouseRecordingButton": 2.5})"}) {
        EXPECT_THROW(decode(json), platform::JsonDecodeError) << json;
    }
    EXPECT_NO_THROW(decode(R"({"unknownSetting": [1, 2]})"));
}

TEST(AppSettings, LiveEngineNamesAreStoredAsTheyAreAndOtherTextsNameNoEngine) {
    const AppSettings defaults;
    EXPECT_EQ(defaults.fastDictationEngine, "local");
    EXPECT_EQ(defaults.liveCaptionEngine, "provider");
    struct Case {
        std::string name;
        std::optional<LiveEngine> engine;
    } cases[] = {
        {"local", LiveEngine::local}, {"apple", LiveEngine::apple}, {"provider", LiveEngine::provider},
        {"Local", std::nullopt},      {"cloud", std::nullopt},      {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string json =
            R"({"fastDictationEngine": ")" + c.name + R"(", "liveCaptionEngine": ")" + c.name + R"("})";
        const AppSettings s = decode(json);
        EXPECT_EQ(s.fastDictationLiveEngine(), c.engine) << c.name;
        EXPECT_EQ(s.liveCaptionLiveEngine(), c.engine) << c.name;
        const platform::Json encoded = s.toJson();
        EXPECT_EQ(encoded.at("fastDictationEngine"), c.name);
        EXPECT_EQ(encoded.at("liveCaptionEngine"), c.name);
        if (c.engine) {
            EXPECT_EQ(platform::toString(*c.engine), c.name);
        }
    }
}

TEST(AppSettings, AbsentOptionalsAreLeftOutOfTheEncoding) {
    AppSettings s;
    s.modeSwitcherShortcut.reset();
    const auto json = s.toJson();
    EXPECT_FALSE(json.contains("modeSwitcherShortcut"));
    EXPECT_FALSE(json.contains("mouseRecordingButton"));
    EXPECT_EQ(json.size(), 40u);
    s.mouseRecordingButton = 3;
    s.modeSwitcherShortcut = HotKeySpec{40, 0x1800};
    EXPECT_EQ(AppSettings::fromJson(s.toJson(), "s"), s);
}

TEST(AppSettings, ResolvingAppliesTrimmedNonEmptyOverridesOnly) {
    AppSettings s;
    s.rewriteModel = "base";
    s.localModel = "/models/base.bin";
    DictationMode mode;
    mode.rewriteModelOverride = "  gpt-x \n";
    mode.localModelOverride = "   ";
    mode.speechModelOverride = "whisper-large";
    const auto resolved = s.resolving(mode);
    EXPECT_EQ(resolved.rewriteModel, "gpt-x");
    EXPECT_EQ(resolved.localModel, "/models/base.bin");
    EXPECT_EQ(resolved.speechModel, "whisper-large");
    EXPECT_EQ(s.rewriteModel, "base") << "the receiver is unchanged";
}

TEST(AppSettings, DetectionPrefersTheResourcesFolderAndSkipsFilesThatCannotRun) {
    TempDir dir;
    auto makeFile = [](const std::filesystem::path& path, mode_t mode) {
        std::filesystem::create_directories(path.parent_path());
        testing_support::writeFile(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), mode);
    };
    makeFile(dir / "resources/bin/whisper-cli", 0755);
    makeFile(dir / "system/whisper-cli", 0755);
    makeFile(dir / "workspace/Models/ggml-medium.bin", 0644);

    AppSettings s;
    s.detectLocalInstallation(dir / "resources", dir / "workspace", {dir / "system/whisper-cli"});
    EXPECT_EQ(s.localExecutable, (dir / "resources/bin/whisper-cli").string());
    EXPECT_EQ(s.localModel, (dir / "workspace/Models/ggml-medium.bin").string());

    ::chmod((dir / "resources/bin/whisper-cli").c_str(), 0644);
    AppSettings t;
    t.detectLocalInstallation(dir / "resources", std::nullopt, {dir / "system/whisper-cli"});
    EXPECT_EQ(t.localExecutable, (dir / "system/whisper-cli").string());
    EXPECT_EQ(t.localModel, "") << "no folder holds a model";

    AppSettings kept;
    kept.localExecutable = "/gone/whisper-cli";
    kept.localModel = "/gone/model.bin";
    kept.detectLocalInstallation(dir / "resources", dir / "workspace", {dir / "system/whisper-cli"});
    EXPECT_EQ(kept.localExecutable, "/gone/whisper-cli");
    EXPECT_EQ(kept.localModel, "/gone/model.bin");

    AppSettings nothing;
    nothing.detectLocalInstallation(std::nullopt, std::nullopt, {});
    EXPECT_EQ(nothing.localExecutable, "");
    EXPECT_EQ(nothing.localModel, "");
}

} // namespace
} // namespace vellorquin
