#pragma once

#include <optional>
#include <string>

namespace corvenna::model_environment {

// The environment variables of the model repository, read here and nowhere else, afresh on every call. A
// variable that exists counts even when its value is empty.

// REGISTRY_URL, else MODEL_REGISTRY_URL: the base address of a registry that mirrors the model hub.
std::optional<std::string> registryURL();
// HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN: the access token, unchanged.
std::optional<std::string> accessToken();
// The lower-case proxy variables only.
std::optional<std::string> httpsProxy();
std::optional<std::string> httpProxy();
// CORVENNA_LUXTTS_VARIANT: the LuxTTS model set to use by default.
std::optional<std::string> luxTtsVariant();

} // namespace corvenna::model_environment
