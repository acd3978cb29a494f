#include "engine/asr/streaming/nemotron_chunk_size.h"

namespace corvenna {

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int rawValue) {
    for (const auto size : kNemotronChunkSizes) {
        if (static_cast<int>(size) == rawValue)
            return size;
    }
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240:
        return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120:
        return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560:
        break;
    }
    return Repo::nemotronStreaming560;
}

std::string subdirectory(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(static_cast<int>(size)) + "ms";
}

} // namespace corvenna
