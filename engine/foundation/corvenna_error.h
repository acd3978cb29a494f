#pragma once

#include <stdexcept>
#include <string>

namespace corvenna {

// Base of every error the speech-engine library throws itself; what() is the English message for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace corvenna
