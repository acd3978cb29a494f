#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/enum_names.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvenna {

// The capture stream a streaming recogniser's input comes from.
enum class AudioSource { microphone, system };

} // namespace corvenna

// The case names, as logs and messages write a source.
template <> struct platform::EnumNames<corvenna::AudioSource> {
    static constexpr std::array<std::pair<corvenna::AudioSource, std::string_view>, 2> names{{
        {corvenna::AudioSource::microphone, "microphone"},
        {corvenna::AudioSource::system, "system"},
    }};
};

namespace corvenna {

// A ring buffer of mono samples with the chunks taken from it, declared for streaming engines; nothing
// creates one yet, so it has no operations beyond construction.
class AudioBuffer {
public:
    struct ChunkInfo {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::chrono::system_clock::time_point timestamp;
    };

    explicit AudioBuffer(std::int64_t capacity)
        : logger_("AudioBuffer"), buffer_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)),
          capacity_(capacity > 0 ? capacity : 0) {}

private:
    mutable std::mutex mutex_; // operations run one at a time
    AppLogger logger_;
    std::vector<float> buffer_;
    std::int64_t capacity_ = 0;
    std::int64_t writePosition_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t count_ = 0;
    std::vector<ChunkInfo> processedChunks_;
};

} // namespace corvenna
