#include "app/transcription/provider_connection.h"

namespace vellorquin {

ProviderConnection ProviderConnection::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return ProviderConnection{reader.required<platform::Uuid>("id"), reader.required<std::string>("name"),
                              reader.required<std::string>("kind"), reader.required<std::string>("endpoint"),
                              reader.required<std::string>("model")};
}

platform::Json ProviderConnection::toJson() const {
    return {{"id", id.string()}, {"name", name}, {"kind", kind}, {"endpoint", endpoint}, {"model", model}};
}

} // namespace vellorquin
