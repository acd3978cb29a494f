#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The error of the bucketed newer Kokoro pipeline. what() is the carried text itself: the message of an
// invalid input, or the name of the missing output or model.
class KokoroAneV3Error : public Error {
public:
    enum class Kind { invalidInput, missingOutput, missingModel };

    static KokoroAneV3Error invalidInput(std::string message) {
        return {Kind::invalidInput, std::move(message)};
    }
    static KokoroAneV3Error missingOutput(std::string name) { return {Kind::missingOutput, std::move(name)}; }
    static KokoroAneV3Error missingModel(std::string name) { return {Kind::missingModel, std::move(name)}; }

    Kind kind() const noexcept { return kind_; }

private:
    KokoroAneV3Error(Kind kind, const std::string& text) : Error(text), kind_(kind) {}

    Kind kind_;
};

} // namespace corvenna
