#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The option-scoring classifier's error; what() is the description of its kind. Two errors are equal when
// their kinds and payloads are.
class KestrovaFormsError : public Error {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    // "KESTROVA-FORMS requires 2–32 options; received 1."
    static KestrovaFormsError invalidOptionCount(std::int64_t count);
    // "KESTROVA-FORMS option 1 is empty."
    static KestrovaFormsError emptyOption(std::int64_t index);
    // "Invalid KESTROVA-FORMS model: " and the message.
    static KestrovaFormsError invalidModel(const std::string& message);
    // "Invalid KESTROVA-FORMS output: " and the message.
    static KestrovaFormsError invalidOutput(const std::string& message);
    // "KESTROVA-FORMS requires a nonempty context."
    static KestrovaFormsError emptyContext();

    Kind kind() const noexcept { return kind_; }
    // The count of invalidOptionCount or the index of emptyOption; 0 otherwise.
    std::int64_t number() const noexcept { return number_; }
    // The message of invalidModel and invalidOutput; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }

    friend bool operator==(const KestrovaFormsError& a, const KestrovaFormsError& b) {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.detail_ == b.detail_;
    }

private:
    KestrovaFormsError(Kind kind, const std::string& description, std::int64_t number = 0,
                       std::string detail = {})
        : Error(description), kind_(kind), number_(number), detail_(std::move(detail)) {}

    Kind kind_;
    std::int64_t number_;
    std::string detail_;
};

} // namespace corvenna
