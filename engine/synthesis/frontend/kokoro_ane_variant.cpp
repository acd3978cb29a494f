#include "engine/synthesis/frontend/kokoro_ane_variant.h"

namespace corvenna {

Repo repo(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::mandarin:
        return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese:
        return Repo::kokoroAneJa;
    case KokoroAneVariant::english:
    case KokoroAneVariant::spanish:
    case KokoroAneVariant::french:
        break;
    }
    return Repo::kokoroAne;
}

std::string_view defaultVoice(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return "af_heart";
    case KokoroAneVariant::mandarin:
        return "zf_001";
    case KokoroAneVariant::japanese:
        return "jf_alpha";
    case KokoroAneVariant::spanish:
        return "ef_dora";
    case KokoroAneVariant::french:
        return "ff_siwis";
    }
    return "af_heart";
}

bool useVoicesSubdir(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

} // namespace corvenna
