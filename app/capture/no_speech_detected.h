#pragma once

#include "app/library/app_error.h"

namespace vellorquin {

// Thrown by a live recogniser that ended without recognising any speech. It carries no message of its own;
// callers recognise it by its type.
class NoSpeechDetected : public Error {
public:
    NoSpeechDetected() : Error("The operation could not be completed. (NoSpeechDetected)") {}
};

} // namespace vellorquin
