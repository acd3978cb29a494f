#include "engine/diarization/end_to_end/lseend_error.h"

namespace corvenna {

LSEENDError::LSEENDError(Kind kind, std::string message)
    : Error("The operation couldn’t be completed. (Corvenna.LSEENDError error " +
            std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind), message_(std::move(message)) {}

} // namespace corvenna
