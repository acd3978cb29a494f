#include "engine/asr/batch/asr_model_version.h"

namespace corvenna {

bool isV3Family(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v3:
    case AsrModelVersion::vondrel:
    case AsrModelVersion::tessaly:
    case AsrModelVersion::quorin2:
        return true;
    default:
        return false;
    }
}

std::int64_t blankId(AsrModelVersion version) {
    if (isV3Family(version))
        return 8192;
    return version == AsrModelVersion::tdtJa ? 3072 : 1024;
}

std::int64_t decoderLayers(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

std::int64_t encoderHiddenSize(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m;
}

Repo repository(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
        return Repo::parakeetV2;
    case AsrModelVersion::v3:
        return Repo::parakeetV3;
    case AsrModelVersion::vondrel:
        return Repo::parakeetVondrel;
    case AsrModelVersion::tessaly:
        return Repo::parakeetTessaly;
    case AsrModelVersion::quorin2:
        return Repo::quorin2;
    case AsrModelVersion::tdtCtc110m:
        return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa:
        return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

std::string_view caseName(AsrModelVersion version) {
    return platform::toString(version);
}

} // namespace corvenna
