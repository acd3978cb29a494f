#include "app/transcription/no_speech_policy.h"

#include "platform/audio/audio_file_reader.h"
#include "platform/unicode.h"

#include <cmath>
#include <vector>

namespace vellorquin {

bool NoSpeechPolicy::isDigitalSilence(const std::filesystem::path& file, std::stop_token stop) {
    constexpr std::size_t kBlockFrames = 4096;
    try {
        platform::audio::AudioFileReader reader(file); // the file's own rate and channels: samples as stored
        std::vector<float> block(kBlockFrames * static_cast<std::size_t>(reader.channels()));
        for (;;) {
            if (stop.stop_requested())
                return false;
            const std::size_t frames = reader.read(block);
            if (frames == 0)
                return true;
            const std::size_t count = frames * static_cast<std::size_t>(reader.channels());
            for (std::size_t i = 0; i < count; ++i) {
                const float sample = block[i];
                if (!std::isfinite(sample) || std::fabs(sample) > kSilenceThreshold)
                    return false;
            }
        }
    } catch (...) {
        return false; // whatever went wrong, the recording is not known to be silent
    }
}

bool NoSpeechPolicy::isEmptyTranscript(std::string_view transcript) {
    using platform::unicode::Regex;
    // Case-insensitive literal matching with Unicode case folding, like the platform's string search.
    static const Regex patterns[] = {
        Regex(Regex::escapedPattern(kMarkers[0]), true),
        Regex(Regex::escapedPattern(kMarkers[1]), true),
        Regex(Regex::escapedPattern(kMarkers[2]), true),
    };
    std::u16string text = platform::unicode::toUtf16(transcript);
    for (const Regex& pattern : patterns) {
        std::u16string kept;
        std::size_t from = 0;
        for (const auto& [begin, end] : pattern.matchesUtf16(text)) {
            kept.append(text, from, begin - from);
            from = end;
        }
        kept.append(text, from);
        text = std::move(kept);
    }
    return platform::unicode::trimmed(platform::unicode::toUtf8(text)).empty();
}

} // namespace vellorquin
