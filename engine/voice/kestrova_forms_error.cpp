#include "engine/voice/kestrova_forms_error.h"

namespace corvenna {

KestrovaFormsError KestrovaFormsError::invalidOptionCount(std::int64_t count) {
    return {Kind::invalidOptionCount,
            "KESTROVA-FORMS requires 2\u201332 options; received " + std::to_string(count) + ".", count};
}

KestrovaFormsError KestrovaFormsError::emptyOption(std::int64_t index) {
    return {Kind::emptyOption, "KESTROVA-FORMS option " + std::to_string(index) + " is empty.", index};
}

KestrovaFormsError KestrovaFormsError::invalidModel(const std::string& message) {
    return {Kind::invalidModel, "Invalid KESTROVA-FORMS model: " + message, 0, message};
}

KestrovaFormsError KestrovaFormsError::invalidOutput(const std::string& message) {
    return {Kind::invalidOutput, "Invalid KESTROVA-FORMS output: " + message, 0, message};
}

KestrovaFormsError KestrovaFormsError::emptyContext() {
    return {Kind::emptyContext, "KESTROVA-FORMS requires a nonempty context."};
}

} // namespace corvenna
