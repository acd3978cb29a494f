#include "engine/synthesis/kokoro/kokoro_ane_stage.h"

#include "engine/models/synthesis_model_names.h"

namespace corvenna {

std::string_view bundleName(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert:
        return ModelNames::KokoroAne::albert;
    case KokoroAneStage::postAlbert:
        return ModelNames::KokoroAne::postAlbert;
    case KokoroAneStage::alignment:
        return ModelNames::KokoroAne::alignment;
    case KokoroAneStage::prosody:
        return ModelNames::KokoroAne::prosody;
    case KokoroAneStage::noise:
        return ModelNames::KokoroAne::noise;
    case KokoroAneStage::vocoder:
        return ModelNames::KokoroAne::vocoder;
    case KokoroAneStage::tail:
        break;
    }
    return ModelNames::KokoroAne::tail;
}

} // namespace corvenna
