#include "engine/models/repo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace corvenna {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kPinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

struct Case {
    Repo repo;
    std::string_view rawValue;
    std::string_view remotePath;
    std::optional<std::string_view> subPath;
    std::string_view folderName;
};

// The whole catalogue, in declaration order.
const Case kCatalogue[] = {
    {Repo::kestrovaForms, "Harrowmere/kestrova-forms-coreml", "Harrowmere/kestrova-forms-coreml",
     std::nullopt, "kestrova-forms"},
    {Repo::vad, "Harrowmere/voice-activity-coreml", "Harrowmere/voice-activity-coreml", std::nullopt,
     "voice-activity"},
    {Repo::localVqe, "Harrowmere/localvqe-enhancer-coreml", "Harrowmere/localvqe-enhancer-coreml",
     std::nullopt, "localvqe-enhancer"},
    {Repo::parakeetV3, "Harrowmere/parakeet-tdt-gen3-coreml", "Harrowmere/parakeet-tdt-gen3-coreml",
     std::nullopt, "parakeet-tdt-gen3"},
    {Repo::parakeetVondrel, "Harrowmere/parakeet-tdt-vondrel-coreml",
     "Harrowmere/parakeet-tdt-vondrel-coreml", std::nullopt, "parakeet-tdt-vondrel"},
    {Repo::parakeetTessaly, "Harrowmere/parakeet-tdt-tessaly-coreml",
     "Harrowmere/parakeet-tdt-tessaly-coreml", std::nullopt, "parakeet-tdt-tessaly"},
    {Repo::quorin2, "Harrowmere/quorin-gen2-coreml", "Harrowmere/quorin-gen2-coreml", std::nullopt,
     "quorin-gen2"},
    {Repo::parakeetV2, "Harrowmere/parakeet-tdt-gen2-coreml", "Harrowmere/parakeet-tdt-gen2-coreml",
     std::nullopt, "parakeet-tdt-gen2"},
    {Repo::parakeetCtc110m, "Harrowmere/parakeet-ctc-spotter-110m-coreml",
     "Harrowmere/parakeet-ctc-spotter-110m-coreml", std::nullopt, "parakeet-ctc-spotter-110m-coreml"},
    {Repo::parakeetCtc06b, "Harrowmere/parakeet-ctc-spotter-0.6b-coreml",
     "Harrowmere/parakeet-ctc-spotter-0.6b-coreml", std::nullopt, "parakeet-ctc-spotter-0.6b-coreml"},
    {Repo::senseVoiceSmall, "Harrowmere/sensevoice-small-zh-coreml", "Harrowmere/sensevoice-small-zh-coreml",
     std::nullopt, "sensevoice-small-zh"},
    {Repo::campPlus, "Harrowmere/campplus-speaker-embedding-coreml",
     "Harrowmere/campplus-speaker-embedding-coreml", std::nullopt, "campplus-speaker-embedding"},
    {Repo::fsmnVad, "Harrowmere/fsmn-voice-activity-coreml", "Harrowmere/fsmn-voice-activity-coreml",
     std::nullopt, "fsmn-voice-activity"},
    {Repo::paraformerLargeZh, "Harrowmere/paraformer-large-zh-coreml",
     "Harrowmere/paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh"},
    {Repo::parakeetJa, "Harrowmere/parakeet-tdt-japanese-coreml", "Harrowmere/parakeet-tdt-japanese-coreml",
     std::nullopt, "parakeet-ja"},
    {Repo::parakeetEou160, "Harrowmere/parakeet-eou-streaming-coreml/160ms",
     "Harrowmere/parakeet-eou-streaming-coreml", "160ms", "parakeet-eou/160ms"},
    {Repo::parakeetEou320, "Harrowmere/parakeet-eou-streaming-coreml/320ms",
     "Harrowmere/parakeet-eou-streaming-coreml", "320ms", "parakeet-eou/320ms"},
    {Repo::parakeetEou1280, "Harrowmere/parakeet-eou-streaming-coreml/1280ms",
     "Harrowmere/parakeet-eou-streaming-coreml", "1280ms", "parakeet-eou/1280ms"},
    {Repo::nemotronStreaming2240, "Harrowmere/nemotron-streaming-en-coreml/2240ms",
     "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Harrowmere/nemotron-streaming-en-coreml/1120ms",
     "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Harrowmere/nemotron-streaming-en-coreml/560ms",
     "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "Harrowmere/parakeet-unified-coreml", "Harrowmere/parakeet-unified-coreml",
     std::nullopt, "parakeet-unified"},
    {Repo::nemotronMultilingual, "Harrowmere/nemotron-streaming-multilingual-coreml",
     "Harrowmere/nemotron-streaming-multilingual-coreml", std::nullopt, "nemotron-multilingual"},
    {Repo::diarizer, "Harrowmere/speaker-diarization-suite-coreml",
     "Harrowmere/speaker-diarization-suite-coreml", std::nullopt, "speaker-diarization-suite"},
    {Repo::kokoro, "Harrowmere/kokoro-speech-coreml", "Harrowmere/kokoro-speech-coreml", std::nullopt,
     "kokoro"},
    {Repo::kokoroAne, "Harrowmere/kokoro-speech-coreml/en", "Harrowmere/kokoro-speech-coreml", "en",
     "kokoro-speech-coreml/en"},
    {Repo::kokoroAneZh, "Harrowmere/kokoro-speech-coreml/zh", "Harrowmere/kokoro-speech-coreml", "zh",
     "kokoro-speech-coreml/zh"},
    {Repo::kokoroAneJa, "Harrowmere/kokoro-speech-coreml/ja", "Harrowmere/kokoro-speech-coreml", "ja",
     "kokoro-speech-coreml/ja"},
    {Repo::sortformer, "Harrowmere/sortformer-diarizer-coreml", "Harrowmere/sortformer-diarizer-coreml",
     std::nullopt, "sortformer"},
    {Repo::nemotron3Diarization, "Harrowmere/nemotron3-diarizer-coreml",
     "Harrowmere/nemotron3-diarizer-coreml", std::nullopt, "nemotron3-diarizer"},
    {Repo::lseendAmi, "Harrowmere/ls-eend-diarizer-coreml/fp16/ami", "Harrowmere/ls-eend-diarizer-coreml",
     "fp16/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "Harrowmere/ls-eend-diarizer-coreml/fp16/callhome",
     "Harrowmere/ls-eend-diarizer-coreml", "fp16/callhome", "ls-eend/callhome"},
    {Repo::lseendDihard2, "Harrowmere/ls-eend-diarizer-coreml/fp16/dihard2",
     "Harrowmere/ls-eend-diarizer-coreml", "fp16/dihard2", "ls-eend/dihard2"},
    {Repo::lseendDihard3, "Harrowmere/ls-eend-diarizer-coreml/fp16/dihard3",
     "Harrowmere/ls-eend-diarizer-coreml", "fp16/dihard3", "ls-eend/dihard3"},
    {Repo::pocketTts, "Harrowmere/pocket-tts-coreml", "Harrowmere/pocket-tts-coreml", std::nullopt,
     "pocket-tts"},
    {Repo::multilingualG2p, "Harrowmere/multilingual-g2p-bytes-coreml",
     "Harrowmere/multilingual-g2p-bytes-coreml", std::nullopt, "multilingual-g2p-bytes"},
    {Repo::parakeetTdtCtc110m, "Harrowmere/parakeet-tdt-ctc-110m-coreml",
     "Harrowmere/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Harrowmere/cohere-transcribe-coreml/q8",
     "Harrowmere/cohere-transcribe-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "Harrowmere/canary-1b-gen2-coreml", "Harrowmere/canary-1b-gen2-coreml", std::nullopt,
     "canary-1b-gen2"},
    {Repo::styletts2, "Harrowmere/styletts2-coreml/iter3/compiled", "Harrowmere/styletts2-coreml",
     "iter3/compiled", "styletts2"},
    {Repo::supertonic3, "Harrowmere/supertonic3-coreml", "Harrowmere/supertonic3-coreml", std::nullopt,
     "supertonic3"},
    {Repo::neuTts, "Harrowmere/neutts-coreml", "Harrowmere/neutts-coreml", std::nullopt, "neutts"},
    {Repo::luxtts, "Harrowmere/luxtts-coreml", "Harrowmere/luxtts-coreml", std::nullopt, "luxtts"},
    {Repo::tonquilMicro, "Harrowmere/tonquil-tts-coreml/micro", "Harrowmere/tonquil-tts-coreml", "micro",
     "tonquil-tts-coreml/micro"},
    {Repo::tonquilNano, "Harrowmere/tonquil-tts-coreml/nano", "Harrowmere/tonquil-tts-coreml", "nano",
     "tonquil-tts-coreml/nano"},
    {Repo::plinsetInt8, "Harrowmere/plinset-tts-coreml/int8", "Harrowmere/plinset-tts-coreml", "int8",
     "plinset-tts-coreml/int8"},
    {Repo::plinsetFp32, "Harrowmere/plinset-tts-coreml/fp32", "Harrowmere/plinset-tts-coreml", "fp32",
     "plinset-tts-coreml/fp32"},
    {Repo::chatterbox, "Harrowmere/chatterbox-multilingual-coreml",
     "Harrowmere/chatterbox-multilingual-coreml", std::nullopt, "chatterbox-multilingual"},
    {Repo::chatterboxNano, "Harrowmere/chatterbox-nano-coreml", "Harrowmere/chatterbox-nano-coreml",
     std::nullopt, "chatterbox-nano"},
};

TEST(Repo, EveryCaseOfTheCatalogue) {
    ASSERT_EQ(std::size(kCatalogue), 49U);
    ASSERT_EQ(kAllRepos.size(), 49U);
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
        const Case& c = kCatalogue[i];
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(kAllRepos[i], c.repo) << "declaration order";
        EXPECT_EQ(rawValue(c.repo), c.rawValue);
        EXPECT_EQ(repoFromRawValue(c.rawValue), c.repo);
        EXPECT_EQ(name(c.repo), c.rawValue.substr(std::string_view("Harrowmere/").size()));
        EXPECT_EQ(remotePath(c.repo), c.remotePath);
        EXPECT_EQ(subPath(c.repo), c.subPath);
        EXPECT_EQ(folderName(c.repo), c.folderName);
        EXPECT_EQ(revision(c.repo), c.repo == Repo::diarizer ? kPinned : kMain);
    }
    EXPECT_EQ(kAllRepos.front(), Repo::kestrovaForms);
    EXPECT_EQ(kAllRepos.back(), Repo::chatterboxNano);
}

TEST(Repo, MembersDeriveFromTheRawValue) {
    std::set<std::string> folders;
    std::set<std::string_view> rawValues;
    int nameUnchanged = 0;
    int pinned = 0;
    for (const Repo repo : kAllRepos) {
        const auto raw = rawValue(repo);
        SCOPED_TRACE(raw);
        EXPECT_EQ(std::string(raw), std::string(kRepoOwner) + "/" + std::string(name(repo)));
        // remotePath is the owner and one repository segment, and the name begins with that repository.
        const auto remote = remotePath(repo);
        EXPECT_EQ(std::count(remote.begin(), remote.end(), '/'), 1);
        const auto repository = remote.substr(kRepoOwner.size() + 1);
        EXPECT_TRUE(name(repo).starts_with(repository));
        // A sub-folder of one or two segments, present exactly when the raw value goes past the repository.
        const auto sub = subPath(repo);
        EXPECT_EQ(sub.has_value(), raw.size() > remote.size());
        if (sub) {
            EXPECT_FALSE(sub->empty());
            EXPECT_LE(std::count(sub->begin(), sub->end(), '/'), 1);
        }
        // Folders: never empty, at most one "/", one per case so that no two cases share a cache.
        const std::string folder = folderName(repo);
        EXPECT_FALSE(folder.empty());
        EXPECT_LE(std::count(folder.begin(), folder.end(), '/'), 1);
        EXPECT_TRUE(folders.insert(folder).second) << folder;
        EXPECT_TRUE(rawValues.insert(raw).second);
        if (folder.find("-coreml") != std::string::npos) {
            ++nameUnchanged;
            EXPECT_EQ(folder, name(repo));
        }
        if (revision(repo) != kMain)
            ++pinned;
    }
    EXPECT_EQ(nameUnchanged, 9);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(revision(Repo::diarizer).size(), 40U);
}

TEST(Repo, CasesThatShareARepository) {
    const std::vector<std::vector<Repo>> groups = {
        {Repo::parakeetEou160, Repo::parakeetEou320, Repo::parakeetEou1280},
        {Repo::nemotronStreaming2240, Repo::nemotronStreaming1120, Repo::nemotronStreaming560},
        {Repo::kokoro, Repo::kokoroAne, Repo::kokoroAneZh, Repo::kokoroAneJa},
        {Repo::lseendAmi, Repo::lseendCallHome, Repo::lseendDihard2, Repo::lseendDihard3},
        {Repo::tonquilMicro, Repo::tonquilNano},
        {Repo::plinsetInt8, Repo::plinsetFp32},
    };
    std::set<std::string_view> shared;
    for (const auto& group : groups) {
        for (const Repo repo : group)
            EXPECT_EQ(remotePath(repo), remotePath(group.front())) << rawValue(repo);
        shared.insert(remotePath(group.front()));
    }
    EXPECT_FALSE(subPath(Repo::kokoro).has_value()) << "the base case uses the repository's root";
    EXPECT_EQ(subPath(Repo::kokoroAne), "en");
    // The English streaming cases keep their files in a folder named unlike the id's last segment.
    EXPECT_NE(subPath(Repo::nemotronStreaming560), "560ms");
    EXPECT_TRUE(rawValue(Repo::nemotronStreaming560).ends_with("/560ms"));

    // Every other case has a repository of its own.
    std::set<std::string_view> seen;
    for (const Repo repo : kAllRepos) {
        if (shared.contains(remotePath(repo)))
            continue;
        EXPECT_TRUE(seen.insert(remotePath(repo)).second) << rawValue(repo);
    }
}

TEST(Repo, RawValuesMatchExactly) {
    for (const std::string_view text :
         {"HARROWMERE/KESTROVA-FORMS-COREML", "Harrowmere/Kestrova-forms-coreml", "kestrova-forms-coreml", "",
          "Harrowmere/", "Harrowmere/kestrova-forms-coreml/", " Harrowmere/kestrova-forms-coreml",
          "Harrowmere/parakeet-eou-streaming-coreml"}) {
        EXPECT_EQ(repoFromRawValue(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace corvenna
