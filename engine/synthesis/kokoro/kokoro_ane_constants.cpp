#include "engine/synthesis/kokoro/kokoro_ane_constants.h"

#include "engine/models/repo.h"

#include <string>

namespace corvenna {
namespace {

constexpr std::array<std::string_view, 54> english{
    "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
    "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
    "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
    "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
    "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
    "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nebu",   "jf_tebukuro",
    "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
    "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang",
};

// Two English-speaking and 100 numbered Mandarin voices: zf_001 ... zf_055 and zm_056 ... zm_100.
constexpr std::array<std::string_view, 103> mandarin = [] {
    std::array<std::string_view, 103> voices{};
    voices[0] = "af_maple";
    voices[1] = "af_sol";
    voices[2] = "bf_vale";
    constexpr std::string_view numbered =
        "zf_001zf_002zf_003zf_004zf_005zf_006zf_007zf_008zf_009zf_010zf_011zf_012zf_013zf_014zf_015zf_016"
        "zf_017zf_018zf_019zf_020zf_021zf_022zf_023zf_024zf_025zf_026zf_027zf_028zf_029zf_030zf_031zf_032"
        "zf_033zf_034zf_035zf_036zf_037zf_038zf_039zf_040zf_041zf_042zf_043zf_044zf_045zf_046zf_047zf_048"
        "zf_049zf_050zf_051zf_052zf_053zf_054zf_055zm_056zm_057zm_058zm_059zm_060zm_061zm_062zm_063zm_064"
        "zm_065zm_066zm_067zm_068zm_069zm_070zm_071zm_072zm_073zm_074zm_075zm_076zm_077zm_078zm_079zm_080"
        "zm_081zm_082zm_083zm_084zm_085zm_086zm_087zm_088zm_089zm_090zm_091zm_092zm_093zm_094zm_095zm_096"
        "zm_097zm_098zm_099zm_100";
    for (std::size_t i = 0; i < 100; ++i)
        voices[3 + i] = numbered.substr(i * 6, 6);
    return voices;
}();

constexpr std::array<std::string_view, 5> japanese{"jf_alpha", "jf_gongitsune", "jf_nebu", "jf_tebukuro",
                                                   "jm_kumo"};
constexpr std::array<std::string_view, 3> spanish{"ef_dora", "em_alex", "em_santa"};
constexpr std::array<std::string_view, 1> french{"ff_siwis"};

std::string remoteFolder(Repo repo, std::string_view leaf) {
    return std::string(subPath(repo).value_or("")) + "/" + std::string(leaf);
}

} // namespace

std::span<const std::string_view> KokoroAneConstants::englishVoices() {
    return english;
}
std::span<const std::string_view> KokoroAneConstants::mandarinVoices() {
    return mandarin;
}
std::span<const std::string_view> KokoroAneConstants::japaneseVoices() {
    return japanese;
}
std::span<const std::string_view> KokoroAneConstants::spanishVoices() {
    return spanish;
}
std::span<const std::string_view> KokoroAneConstants::frenchVoices() {
    return french;
}

std::string_view KokoroAneConstants::g2pRemoteRepo() {
    return remotePath(Repo::kokoro);
}
std::string KokoroAneConstants::g2pRemoteSubdir() {
    return remoteFolder(Repo::kokoroAneZh, "assets");
}
std::string KokoroAneConstants::g2pwRemoteSubdir() {
    return remoteFolder(Repo::kokoroAneZh, "g2pw");
}
std::string KokoroAneConstants::japaneseG2PRemoteSubdir() {
    return remoteFolder(Repo::kokoroAneJa, "assets");
}

std::span<const std::string_view> knownVoices(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::mandarin:
        return mandarin;
    case KokoroAneVariant::japanese:
        return japanese;
    case KokoroAneVariant::spanish:
        return spanish;
    case KokoroAneVariant::french:
        return french;
    case KokoroAneVariant::english:
        break;
    }
    return english;
}

} // namespace corvenna
