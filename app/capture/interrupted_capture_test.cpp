#include "app/capture/capture_test_support.h"
#include "app/capture/interrupted_capture.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

// A later start finds each capture by the name its recorder gave it, and takes nothing else for one.
TEST(InterruptedCapture, EachCaptureIsFoundByTheNameItsRecorderGaveIt) {
    capture_testing::CaptureFolderFixture folder;
    for (const CaptureKind kind : {CaptureKind::dictation, CaptureKind::meetingMicrophone,
                                   CaptureKind::meetingSystem, CaptureKind::meetingMix}) {
        const std::filesystem::path file = newCaptureFile(kind);
        EXPECT_EQ(file.parent_path(), captureFolder());
        EXPECT_EQ(captureKindOf(file.filename().string()), kind) << file;
    }
    for (const char* extension : {"wav", "m4a"}) {
        const std::filesystem::path preview = newPreviewFile(extension);
        EXPECT_EQ(preview.parent_path(), captureFolder());
        EXPECT_EQ(captureKindOf(preview.filename().string()), std::nullopt) << preview;
    }
    struct Case {
        const char* name;
        std::optional<CaptureKind> kind;
    } cases[] = {
        {"6b1c4e1f-0d52-4c55-9e8d-1b2a3c4d5e6f.wav", CaptureKind::dictation},
        {"6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a", CaptureKind::meetingMix},
        {"input.wav", std::nullopt},
        {"chunk-0.wav", std::nullopt},
        {"6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav.partial", std::nullopt},
        {"meeting-system-6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", std::nullopt},
        {"meeting-6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", std::nullopt},
        {"6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureKindOf(c.name), c.kind) << c.name;
}

} // namespace
} // namespace vellorquin
