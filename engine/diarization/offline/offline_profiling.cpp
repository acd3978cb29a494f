#include "engine/diarization/offline/offline_profiling.h"

#include "engine/foundation/number_text.h"
#include "platform/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvenna::offline_profiling {

void emitProfileLog(std::string_view message, const AppLogger& logger) {
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    if (!platform::writeAll(STDERR_FILENO, line))
        logger.warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

Interval::Interval(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

Interval::~Interval() {
    static const AppLogger signposts("com.corvenna.diarization", "PointsOfInterest");
    signposts.debug(name_ + " took " +
                    number_text::fixed(milliseconds(std::chrono::steady_clock::now() - start_), 3) + " ms");
}

} // namespace corvenna::offline_profiling
