#pragma once

#include "app/library/app_error.h"

namespace vellorquin {

// No audio has arrived yet for a snapshot of the running capture. It is not a failure: callers recognise
// it by its type and try again later. Its one case is notReady.
class AudioSnapshotError : public Error {
public:
    enum class Kind { notReady };

    static AudioSnapshotError notReady() { return AudioSnapshotError(Kind::notReady); }

    Kind kind() const noexcept { return kind_; }

private:
    explicit AudioSnapshotError(Kind kind)
        : Error("The operation could not be completed. (AudioSnapshotError.notReady)"), kind_(kind) {}

    Kind kind_;
};

} // namespace vellorquin
