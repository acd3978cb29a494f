#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The voice enhancer's error; what() is the description of its kind.
class LocalVqeError : public Error {
public:
    enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    // "Failed to load LocalVQE model: " and the message.
    static LocalVqeError modelLoadingFailed(const std::string& message);
    // "LocalVQE mic (3) and reference (2) sample counts differ"
    static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
    // "LocalVQE processing failed: " and the message.
    static LocalVqeError modelProcessingFailed(const std::string& message);
    // "LocalVQE not initialized"
    static LocalVqeError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The message of modelLoadingFailed and modelProcessingFailed.
    const std::string& detail() const noexcept { return detail_; }
    // The counts of lengthMismatch; 0 otherwise.
    std::int64_t mic() const noexcept { return mic_; }
    std::int64_t reference() const noexcept { return reference_; }

private:
    LocalVqeError(Kind kind, const std::string& description, std::string detail = {}, std::int64_t mic = 0,
                  std::int64_t reference = 0)
        : Error(description), kind_(kind), detail_(std::move(detail)), mic_(mic), reference_(reference) {}

    Kind kind_;
    std::string detail_;
    std::int64_t mic_;
    std::int64_t reference_;
};

} // namespace corvenna
