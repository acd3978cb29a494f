#pragma once

#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Small per-user preferences that live outside the library document (a first-run flag, a chosen engine), kept
// as one JSON object in $XDG_CONFIG_HOME/Vellorquin/user-defaults.json. Every read goes to the file, so two
// instances see each other's writes. A missing or unreadable file reads as empty: these values only ever
// choose a default, and a damaged file must not stop the application from starting.
class UserDefaults {
public:
    static constexpr std::string_view kFileName = "user-defaults.json";

    // The file under configHome()/"Vellorquin", resolved when the object is made.
    UserDefaults();
    explicit UserDefaults(std::filesystem::path file);

    // Nothing when the key is missing, or holds a value of another type.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    // A missing key, a non-boolean value or an unreadable file count as false.
    bool flag(std::string_view key) const { return boolValue(key).value_or(false); }

    // Replaces the key's value and writes the file (folder 0700, file 0600, atomically). Throws Error when
    // the file cannot be written; an unreadable existing file is replaced.
    void set(std::string_view key, const Json& value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }

private:
    Json read() const;
    void write(const Json& object) const;

    std::filesystem::path file_;
};

} // namespace platform
