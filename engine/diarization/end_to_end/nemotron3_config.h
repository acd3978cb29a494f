#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The Nemotron-3 diarizer's sizes (in encoder frames of 8 mel frames, 80 ms), the cache-compression scores
// and the model file, with one preset per compiled model.
struct Nemotron3Config {
    static constexpr int numSpeakers = 8;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int upsampleFactor = 8; // output frames (10 ms) per encoder frame
    static constexpr int maxIndex = 99999;

    int chunkLen = 0;
    int chunkLeftContext = 0;
    int chunkRightContext = 0;
    int fifoLen = 0;
    int spkcacheLen = 0;
    int spkcacheUpdatePeriod = 0;
    float silenceThreshold = 0.2f; // carried; nothing reads it
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;
    bool debugMode = false; // carried; nothing reads it
    std::string modelFileName;
    bool splitGraph = false; // the model takes the pre-encoded, packed sequence

    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    int chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    int packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // "split" or "monolithic/v2": the repository folder of the model.
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    static constexpr float outputFrameSeconds() { return 0.01f; }
    double chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const {
        return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
    }

    // Nemotron3Error invalidState naming the first size outside its range: chunk length and update period
    // at least 1, contexts, FIFO and silence slots at least 0, a speaker cache of at least 8 × (silence
    // slots + 1), every size at most 100000.
    void validate() const;

    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();
    // By exact name ("fast", "verylow", "c128-split", ...; "-int8" picks the int8 model file of the base).
    static std::optional<Nemotron3Config> preset(std::string_view name);

    friend bool operator==(const Nemotron3Config&, const Nemotron3Config&) = default;
};

class Nemotron3Error : public Error {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

    static Nemotron3Error modelLoadFailed(const std::string& message);
    static Nemotron3Error inferenceFailed(const std::string& message);
    static Nemotron3Error invalidState(const std::string& message);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    Nemotron3Error(Kind kind, const std::string& description, std::string message);

    Kind kind_;
    std::string message_;
};

// One chunk's 10-ms speaker probabilities: frameCount rows of numSpeakers values.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = Nemotron3Config::numSpeakers;
};

struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
    friend bool operator==(const Nemotron3Segment&, const Nemotron3Segment&) = default;
};

} // namespace corvenna
