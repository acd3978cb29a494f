#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>

namespace platform::neural {

// A shape, stride, index, offset or element type that does not fit the array it is used with.
class ArrayError : public Error {
public:
    using Error::Error;
};

// Memory for an array could not be had (or its size does not fit in memory at all).
class AllocationError : public Error {
public:
    using Error::Error;
};

// A model folder or package that is missing, unreadable or incomplete, or a configuration it cannot serve.
class ModelLoadError : public Error {
public:
    using Error::Error;
};

// The folder holds a model, but no runtime on this system can run it. Unlike ModelLoadError this is not a
// damaged download: fetching the files again will not help.
class NoRuntimeError : public Error {
public:
    explicit NoRuntimeError(std::filesystem::path folder);
    // With the reason the runtime gave, after the sentence above.
    NoRuntimeError(std::filesystem::path folder, const std::string& reason);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// A prediction whose inputs, state or output backings do not fit the model.
class PredictionError : public Error {
public:
    using Error::Error;
};

} // namespace platform::neural
