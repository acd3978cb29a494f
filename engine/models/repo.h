#pragma once

#include "platform/enum_names.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The model repositories the engines download from the model hub. The raw value is the repository id,
// "Harrowmere/<repository>", for some cases followed by "/" and a folder inside the repository.
enum class Repo {
    kestrovaForms,
    vad,
    localVqe,
    parakeetV3,
    parakeetVondrel,
    parakeetTessaly,
    quorin2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    tonquilMicro,
    tonquilNano,
    plinsetInt8,
    plinsetFp32,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::string_view kRepoOwner = "Harrowmere";

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::Repo> {
    using R = corvenna::Repo;
    static constexpr std::array<std::pair<R, std::string_view>, 49> names{{
        {R::kestrovaForms, "Harrowmere/kestrova-forms-coreml"},
        {R::vad, "Harrowmere/voice-activity-coreml"},
        {R::localVqe, "Harrowmere/localvqe-enhancer-coreml"},
        {R::parakeetV3, "Harrowmere/parakeet-tdt-gen3-coreml"},
        {R::parakeetVondrel, "Harrowmere/parakeet-tdt-vondrel-coreml"},
        {R::parakeetTessaly, "Harrowmere/parakeet-tdt-tessaly-coreml"},
        {R::quorin2, "Harrowmere/quorin-gen2-coreml"},
        {R::parakeetV2, "Harrowmere/parakeet-tdt-gen2-coreml"},
        {R::parakeetCtc110m, "Harrowmere/parakeet-ctc-spotter-110m-coreml"},
        {R::parakeetCtc06b, "Harrowmere/parakeet-ctc-spotter-0.6b-coreml"},
        {R::senseVoiceSmall, "Harrowmere/sensevoice-small-zh-coreml"},
        {R::campPlus, "Harrowmere/campplus-speaker-embedding-coreml"},
        {R::fsmnVad, "Harrowmere/fsmn-voice-activity-coreml"},
        {R::paraformerLargeZh, "Harrowmere/paraformer-large-zh-coreml"},
        {R::parakeetJa, "Harrowmere/parakeet-tdt-japanese-coreml"},
        {R::parakeetEou160, "Harrowmere/parakeet-eou-streaming-coreml/160ms"},
        {R::parakeetEou320, "Harrowmere/parakeet-eou-streaming-coreml/320ms"},
        {R::parakeetEou1280, "Harrowmere/parakeet-eou-streaming-coreml/1280ms"},
        {R::nemotronStreaming2240, "Harrowmere/nemotron-streaming-en-coreml/2240ms"},
        {R::nemotronStreaming1120, "Harrowmere/nemotron-streaming-en-coreml/1120ms"},
        {R::nemotronStreaming560, "Harrowmere/nemotron-streaming-en-coreml/560ms"},
        {R::parakeetUnified, "Harrowmere/parakeet-unified-coreml"},
        {R::nemotronMultilingual, "Harrowmere/nemotron-streaming-multilingual-coreml"},
        {R::diarizer, "Harrowmere/speaker-diarization-suite-coreml"},
        {R::kokoro, "Harrowmere/kokoro-speech-coreml"},
        {R::kokoroAne, "Harrowmere/kokoro-speech-coreml/en"},
        {R::kokoroAneZh, "Harrowmere/kokoro-speech-coreml/zh"},
        {R::kokoroAneJa, "Harrowmere/kokoro-speech-coreml/ja"},
        {R::sortformer, "Harrowmere/sortformer-diarizer-coreml"},
        {R::nemotron3Diarization, "Harrowmere/nemotron3-diarizer-coreml"},
        {R::lseendAmi, "Harrowmere/ls-eend-diarizer-coreml/fp16/ami"},
        {R::lseendCallHome, "Harrowmere/ls-eend-diarizer-coreml/fp16/callhome"},
        {R::lseendDihard2, "Harrowmere/ls-eend-diarizer-coreml/fp16/dihard2"},
        {R::lseendDihard3, "Harrowmere/ls-eend-diarizer-coreml/fp16/dihard3"},
        {R::pocketTts, "Harrowmere/pocket-tts-coreml"},
        {R::multilingualG2p, "Harrowmere/multilingual-g2p-bytes-coreml"},
        {R::parakeetTdtCtc110m, "Harrowmere/parakeet-tdt-ctc-110m-coreml"},
        {R::cohereTranscribeCoreml, "Harrowmere/cohere-transcribe-coreml/q8"},
        {R::canary1bV2, "Harrowmere/canary-1b-gen2-coreml"},
        {R::styletts2, "Harrowmere/styletts2-coreml/iter3/compiled"},
        {R::supertonic3, "Harrowmere/supertonic3-coreml"},
        {R::neuTts, "Harrowmere/neutts-coreml"},
        {R::luxtts, "Harrowmere/luxtts-coreml"},
        {R::tonquilMicro, "Harrowmere/tonquil-tts-coreml/micro"},
        {R::tonquilNano, "Harrowmere/tonquil-tts-coreml/nano"},
        {R::plinsetInt8, "Harrowmere/plinset-tts-coreml/int8"},
        {R::plinsetFp32, "Harrowmere/plinset-tts-coreml/fp32"},
        {R::chatterbox, "Harrowmere/chatterbox-multilingual-coreml"},
        {R::chatterboxNano, "Harrowmere/chatterbox-nano-coreml"},
    }};
};

namespace corvenna {

// Every case in declaration order.
inline constexpr std::array<Repo, 49> kAllRepos = [] {
    std::array<Repo, 49> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = platform::EnumNames<Repo>::names[i].first;
    return all;
}();

// The case whose raw value is exactly this text (letter case counts).
std::optional<Repo> repoFromRawValue(std::string_view rawValue);

// "Harrowmere/parakeet-eou-streaming-coreml/160ms"
std::string_view rawValue(Repo repo);
// The raw value without the owner: "parakeet-eou-streaming-coreml/160ms"
std::string_view name(Repo repo);
// The repository on the hub, without any folder: "Harrowmere/parakeet-eou-streaming-coreml". Several cases
// may share one.
std::string_view remotePath(Repo repo);
// The folder inside the repository that holds the case's files; none when they lie at the top.
std::optional<std::string_view> subPath(Repo repo);
// The case's folder under the models root: the name without "-coreml", or a fixed folder (which may be a
// family folder, "/" and a variant folder).
std::string folderName(Repo repo);
// "main", except the diarizer's pinned commit.
std::string_view revision(Repo repo);

} // namespace corvenna
