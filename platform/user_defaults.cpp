#include "platform/user_defaults.h"

#include "platform/paths.h"
#include "platform/private_files.h"

#include <fstream>
#include <sstream>

namespace platform {

UserDefaults::UserDefaults() : UserDefaults(paths::configHome() / "Vellorquin" / kFileName) {}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

Json UserDefaults::read() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return Json::object();
    std::ostringstream text;
    text << in.rdbuf();
    try {
        Json parsed = parseJson(text.str());
        if (parsed.is_object())
            return parsed;
    } catch (const Error&) {
    }
    return Json::object();
}

void UserDefaults::write(const Json& object) const {
    private_files::createDirectories(file_.parent_path());
    private_files::writeAtomically(file_, writeJson(object, {.pretty = true, .escapeSlashes = false}));
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    const Json object = read();
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    const Json object = read();
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

void UserDefaults::set(std::string_view key, const Json& value) {
    Json object = read();
    object[std::string(key)] = value;
    write(object);
}

void UserDefaults::remove(std::string_view key) {
    Json object = read();
    if (object.erase(std::string(key)) > 0)
        write(object);
}

} // namespace platform
