#include "app/capture/capture_test_support.h"
#include "app/capture/interrupted_capture.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

    // Each capture's own id is in its name: a later start finds the entry that was to keep it by that id.
    const platform::Uuid id = platform::Uuid::random();
    for (const std::string& name : {id.string() + ".wav", "meeting-" + id.string() + ".m4a",
                                    "meeting-microphone-" + id.string() + ".wav",
                                    "meeting-system-" + id.string() + ".m4a", id.lowercaseString() + ".m4a"})
        EXPECT_EQ(captureIdOf(name), id) << name;
    EXPECT_EQ(captureIdOf("preview-" + id.string() + ".wav"), std::nullopt);
    EXPECT_EQ(captureIdOf(id.string() + ".wav.partial"), std::nullopt);
}

// A meeting's tracks stay until its mix, marked as whole, is kept; an earlier version removed them one after
// the other (the microphone's first) once its mix was whole. Whatever instant a run ended at, what holds
// audio that is nowhere else counts, and nothing else does: a marked mix, and not the tracks its mark names
// (also once the mix has gone into storage, or with its entry); a mix without a mark only when its tracks are
// not both there; a track only when no mix beside it holds it. A mark that cannot be read is none.
TEST(InterruptedCapture, AMixCountsWhenMarkedOrUnlessBothOfItsTracksAreStillThere) {
    testing_support::TempDir dir;
    const auto meeting = [](const std::string& id) {
        return std::vector<std::string>{"meeting-microphone-" + id + ".wav", "meeting-system-" + id + ".m4a",
                                        "meeting-" + id + ".m4a"};
    };
    const std::vector<std::string> first = meeting("6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F");
    const std::vector<std::string> next = meeting("8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F");
    const std::string &microphone = first[0], &system = first[1], &mix = first[2];
    const std::string mark = "." + mix + ".tracks";
    const std::string marked = microphone + "\n" + system + "\n";
    const std::string dictation = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    struct Case {
        const char* name;
        std::vector<std::string> left;
        std::vector<std::string> counted;
        std::string markHolds = {}; // what the first meeting's mark holds, when it is left
    } cases[] = {
        {"recording", {microphone, system}, {microphone, system}},
        {"mixing", {microphone, system, mix}, {microphone, system}},
        {"mixed, its mark cut short",
         {microphone, system, mix, mark},
         {microphone, system},
         microphone + "\n"},
        {"mixed, its mark naming what is no track",
         {microphone, system, mix, mark},
         {microphone, system},
         microphone + "\n" + dictation + "\n"},
        {"mixed and marked", {microphone, system, mix, mark}, {mix}, marked},
        {"marked, the microphone track removed", {system, mix, mark}, {mix}, marked},
        {"marked, the mix gone into storage", {microphone, system, mark}, {}, marked},
        {"marked and cut short in the mix of the next meeting",
         {microphone, system, mix, mark, next[0], next[1], next[2]},
         {mix, next[0], next[1]},
         marked},
        {"mixed by an earlier version, the microphone track removed", {system, mix}, {mix}},
        {"mixed by an earlier version, only the system track removed", {microphone, mix}, {mix}},
        {"mixed by an earlier version, both tracks removed", {mix}, {mix}},
        {"the system track kept alone when mixing failed", {system}, {system}},
        {"a dictation beside a mixed meeting", {dictation, system, mix}, {dictation, mix}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "run");
        std::filesystem::create_directories(dir / "run");
        std::vector<std::filesystem::path> entries;
        for (const std::string& name : c.left) {
            testing_support::writeFile(dir / "run" / name, name == mark ? c.markHolds : "audio");
            entries.push_back(dir / "run" / name);
        }
        std::vector<std::string> counted;
        for (const InterruptedCapture& capture : interruptedCaptures(entries))
            counted.push_back(capture.file.filename().string());
        EXPECT_EQ(counted, c.counted);
    }
}

} // namespace
} // namespace vellorquin
