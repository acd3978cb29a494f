#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/kokoro_ane_variant.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace corvenna {

// The error of the Kokoro engine family, also thrown by the synthesis text front ends. what() is the
// English description; every description begins with "KokoroAne".
class KokoroAneError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    // The values a case carries; those it does not carry stay empty.
    struct Values {
        std::string text{}; // the cause, model name or stage, by case
        std::filesystem::path file{};
        std::string voice{};
        KokoroAneVariant variant = KokoroAneVariant::english;
        std::vector<std::string> available{};
        std::int64_t count = 0; // phoneme characters, or the frames a stage produced
        std::int64_t cap = 0;
        std::string expected{};
        std::string got{};
        std::string output{};
        std::exception_ptr underlying{};
    };

    static KokoroAneError modelNotLoaded(std::string name);
    static KokoroAneError downloadFailed(std::string cause);
    static KokoroAneError vocabMissing(std::filesystem::path file);
    static KokoroAneError vocabParseFailed(std::filesystem::path file, std::string cause);
    static KokoroAneError voicePackMissing(std::filesystem::path file);
    static KokoroAneError voiceNotFound(std::string voice, KokoroAneVariant variant,
                                        std::vector<std::string> available);
    static KokoroAneError invalidVoicePack(std::string cause);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(std::string cause);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // The description quotes the whole description of the underlying error, whatever its type.
    static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static KokoroAneError nonFiniteModelOutput(std::string stage, std::string output);
    static KokoroAneError audioConversionFailed(std::string cause);

    Kind kind() const noexcept { return kind_; }
    const Values& values() const noexcept { return values_; }

private:
    KokoroAneError(Kind kind, Values values);

    Kind kind_;
    Values values_;
};

} // namespace corvenna
