#include "engine/diarization/end_to_end/nemotron3_config.h"

#include "platform/unicode.h"

#include <utility>

namespace corvenna {

Nemotron3Config::Nemotron3Config(int chunkLenValue, int chunkLeftContextValue, int chunkRightContextValue,
                                 int fifoLenValue, int spkcacheLenValue, int spkcacheUpdatePeriodValue,
                                 std::string modelFileNameValue, bool splitGraphValue)
    : chunkLen(chunkLenValue), chunkLeftContext(chunkLeftContextValue),
      chunkRightContext(chunkRightContextValue), fifoLen(fifoLenValue), spkcacheLen(spkcacheLenValue),
      spkcacheUpdatePeriod(spkcacheUpdatePeriodValue), modelFileName(std::move(modelFileNameValue)),
      splitGraph(splitGraphValue) {}

void Nemotron3Config::validate() const {
    const auto within = [](const char* field, int value, int minimum) {
        if (value < minimum || value > 100000)
            throw Nemotron3Error::invalidState(std::string(field) + " must lie between " +
                                               std::to_string(minimum) + " and 100000, not " +
                                               std::to_string(value));
    };
    within("chunkLen", chunkLen, 1);
    within("chunkLeftContext", chunkLeftContext, 0);
    within("chunkRightContext", chunkRightContext, 0);
    within("fifoLen", fifoLen, 0);
    within("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    within("spkcacheLen", spkcacheLen, numSpeakers * (spkcacheSilFramesPerSpk + 1));
    within("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 1);
}

Nemotron3Config Nemotron3Config::offline() {
    return {340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::low() {
    return {9, 0, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::veryLow() {
    return {6, 0, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::ultraLow() {
    return {3, 0, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast() {
    return {9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::efficient() {
    return {48, 0, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast24() {
    return {24, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast32() {
    return {32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false};
}
Nemotron3Config Nemotron3Config::fast128() {
    return {128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false};
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view suffix = "-int8";
    if (name.ends_with(suffix)) {
        if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
            base->modelFileName =
                platform::unicode::replacingAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    const std::pair<std::string_view, Nemotron3Config> presets[] = {
        {"offline", offline()},
        {"low", low()},
        {"verylow", veryLow()},
        {"ultra", ultraLow()},
        {"fast", fast()},
        {"fast24", fast24()},
        {"fast32", fast32()},
        {"fast128", fast128()},
        {"efficient", efficient()},
        {"fast32-split", {32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true}},
        {"fast32-split-w8a8", {32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true}},
        {"c128-split", {128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true}},
        {"c128-split-w8a8", {128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true}},
        {"c192-split", {192, 0, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true}},
        {"c256-split", {256, 0, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true}},
    };
    for (const auto& [key, config] : presets) {
        if (key == name)
            return config;
    }
    return std::nullopt;
}

Nemotron3Error::Nemotron3Error(Kind kind, const std::string& description, std::string message)
    : Error(description), kind_(kind), message_(std::move(message)) {}

Nemotron3Error Nemotron3Error::modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, "Failed to load Nemotron 3 diarization model: " + message, message};
}
Nemotron3Error Nemotron3Error::inferenceFailed(const std::string& message) {
    return {Kind::inferenceFailed, "Nemotron 3 diarization inference failed: " + message, message};
}
Nemotron3Error Nemotron3Error::invalidState(const std::string& message) {
    return {Kind::invalidState, "Invalid Nemotron 3 diarization state: " + message, message};
}

} // namespace corvenna
