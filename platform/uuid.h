#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit UUID. Written in the canonical 36-character form with upper-case digits; read in either case.
class Uuid {
public:
    Uuid() = default; // the nil UUID

    static Uuid random(); // version 4
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;          // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string lowercaseString() const; // "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform

template <> struct std::hash<platform::Uuid> {
    std::size_t operator()(const platform::Uuid& id) const noexcept;
};
