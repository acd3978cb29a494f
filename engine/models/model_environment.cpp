#include "engine/models/model_environment.h"

#include <cstdlib>
#include <initializer_list>

namespace corvenna::model_environment {
namespace {

std::optional<std::string> firstPresent(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = std::getenv(name))
            return std::string(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> registryURL() {
    return firstPresent({"REGISTRY_URL", "MODEL_REGISTRY_URL"});
}

std::optional<std::string> accessToken() {
    return firstPresent({"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"});
}

std::optional<std::string> httpsProxy() {
    return firstPresent({"https_proxy"});
}

std::optional<std::string> httpProxy() {
    return firstPresent({"http_proxy"});
}

std::optional<std::string> luxTtsVariant() {
    return firstPresent({"CORVENNA_LUXTTS_VARIANT"});
}

} // namespace corvenna::model_environment
