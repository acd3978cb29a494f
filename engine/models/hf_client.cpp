#include "engine/models/hf_client.h"

#include "engine/models/download_types.h"
#include "engine/models/model_environment.h"
#include "platform/ascii.h"
#include "platform/date.h"
#include "platform/unicode.h"
#include "platform/url.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace corvenna {
namespace {

std::atomic<bool> gOfflineMode{false};

constexpr std::size_t kSniffBytes = 512;

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// Each invalid byte becomes U+FFFD.
std::string lossyUtf8(std::string_view text) {
    std::string result;
    while (!text.empty()) {
        const auto length = validSequenceLength(text);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            result.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return result;
}

bool isLoopbackHost(std::string_view host) {
    const std::string lower = platform::ascii::lowercased(host);
    if (lower == "localhost" || lower == "::1")
        return true;
    // 127.0.0.0/8, written as a dotted quad.
    if (!lower.starts_with("127."))
        return false;
    int dots = 0;
    for (char c : lower) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return dots == 3;
}

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> digits(std::string_view text, std::size_t count) {
    if (text.size() != count)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the zone may also be "UTC" or "GMT+hh:mm"/"GMT-hhmm").
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    if (text.size() < 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text[25] != ' ') {
        return std::nullopt;
    }
    if (std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end())
        return std::nullopt;
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    const auto day = digits(text.substr(5, 2), 2);
    const auto year = digits(text.substr(12, 4), 4);
    const auto hour = digits(text.substr(17, 2), 2);
    const auto minute = digits(text.substr(20, 2), 2);
    const auto second = digits(text.substr(23, 2), 2);
    if (month == kMonths.end() || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::string_view zone = text.substr(26);
    long long offsetSeconds = 0;
    if (zone.starts_with("GMT") || zone.starts_with("UTC")) {
        zone.remove_prefix(3);
        if (!zone.empty()) {
            const char sign = zone.front();
            zone.remove_prefix(1);
            std::string compact;
            for (char c : zone) {
                if (c != ':')
                    compact += c;
            }
            const auto hours =
                compact.size() >= 2 ? digits(std::string_view(compact).substr(0, 2), 2) : std::nullopt;
            const auto minutes = compact.size() == 4 ? digits(std::string_view(compact).substr(2, 2), 2)
                                                     : std::optional<int>(0);
            if ((sign != '+' && sign != '-') || !hours || !minutes ||
                (compact.size() != 2 && compact.size() != 4))
                return std::nullopt;
            offsetSeconds = (sign == '+' ? 1 : -1) * (*hours * 3600LL + *minutes * 60LL);
        }
    } else {
        return std::nullopt;
    }
    const long long days =
        platform::daysSince1970(*year, static_cast<int>(month - kMonths.begin() + 1), *day);
    const long long seconds = days * 86400 + *hour * 3600LL + *minute * 60LL + *second - offsetSeconds;
    // The clock counts nanoseconds in 64 bits: from 1677 to 2262. A date outside that cannot be a time.
    using Clock = std::chrono::system_clock;
    constexpr auto earliest =
        std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min().time_since_epoch());
    constexpr auto latest =
        std::chrono::floor<std::chrono::seconds>(Clock::time_point::max().time_since_epoch());
    if (seconds < earliest.count() || seconds > latest.count())
        return std::nullopt;
    return Clock::time_point(std::chrono::seconds(seconds));
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

const HubSession& HFClient::session() {
    static const HubSession shared = [] {
        // libcurl reads the same proxy variables for every request; reading them here logs what applies.
        (void)ModelRegistry::configureProxySettings();
        return HubSession{};
    }();
    return shared;
}

bool HFClient::offlineMode() {
    return gOfflineMode.load(std::memory_order_relaxed);
}

void HFClient::setOfflineMode(bool offline) {
    gOfflineMode.store(offline, std::memory_order_relaxed);
}

std::optional<std::string> HFClient::huggingFaceToken() {
    return model_environment::accessToken();
}

bool HFClient::mayCarryToken(std::string_view url) {
    const auto target = platform::Url::parse(url);
    const auto base = platform::Url::parse(ModelRegistry::baseURL());
    if (!target || !target->scheme || !target->host || !base || !base->host)
        return false;
    const platform::Origin origin = platform::originOf(*target);
    const bool secure =
        origin.scheme == "https" || (origin.scheme == "http" && isLoopbackHost(*target->host));
    // The whole origin: another port on the same host may be another program.
    return secure && origin == platform::originOf(*base);
}

void HFClient::authorize(platform::HttpRequest& request) {
    const auto token = huggingFaceToken();
    if (token && mayCarryToken(request.url))
        request.headers.set("Authorization", "Bearer " + *token);
}

std::optional<double> HFClient::retryAfter(const platform::HttpHeaders& headers,
                                           std::chrono::system_clock::time_point now) {
    const auto value = headers.value("Retry-After");
    if (!value)
        return std::nullopt;
    if (!value->empty() && !std::isspace(static_cast<unsigned char>(value->front()))) {
        char* end = nullptr;
        const double number = std::strtod(value->c_str(), &end);
        if (end == value->c_str() + value->size())
            return std::isnan(number) || number < 0 ? 0.0 : number;
    }
    const auto date = parseHttpDate(*value);
    if (!date)
        return std::nullopt;
    // In floating point: the difference of two far-apart times does not fit the clock's 64 bits.
    using Seconds = std::chrono::duration<double>;
    const double seconds = (Seconds(date->time_since_epoch()) - Seconds(now.time_since_epoch())).count();
    return seconds > 0 ? seconds : 0.0;
}

std::optional<std::string> HFClient::nextPageURL(const platform::HttpHeaders& headers) {
    const auto header = headers.value("Link");
    if (!header)
        return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto open = rest.find('<');
        if (open == std::string_view::npos)
            return std::nullopt;
        const auto close = rest.find('>', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view target = rest.substr(open + 1, close - open - 1);
        const auto comma = rest.find(',', close);
        const std::string parameters = platform::ascii::lowercased(rest.substr(
            close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
        const auto rel = parameters.find("rel=");
        if (rel != std::string::npos) {
            std::string_view relation = std::string_view(parameters).substr(rel + 4);
            relation = relation.substr(0, relation.find(';'));
            relation = trimmedBlanks(relation);
            while (!relation.empty() && relation.front() == '"')
                relation.remove_prefix(1);
            while (!relation.empty() && relation.back() == '"')
                relation.remove_suffix(1);
            bool next = false;
            for (std::size_t start = 0; start <= relation.size();) {
                const auto space = relation.find(' ', start);
                const auto piece = relation.substr(
                    start, space == std::string_view::npos ? std::string_view::npos : space - start);
                next = next || piece == "next";
                if (space == std::string_view::npos)
                    break;
                start = space + 1;
            }
            if (next) {
                if (!platform::Url::parse(target))
                    return std::nullopt;
                return std::string(target);
            }
        }
        if (comma == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

bool HFClient::looksLikeHTML(std::string_view body) {
    const std::string text = lossyUtf8(body.substr(0, kSniffBytes));
    const std::string start = platform::ascii::lowercased(platform::unicode::trimmed(text));
    return start.starts_with("<!doctype html") || start.starts_with("<html") || start.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, std::string_view path) {
    const std::string_view head = body.substr(0, kSniffBytes);
    if (platform::unicode::isValidUtf8(head)) {
        const std::string_view trimmed = platform::unicode::trimmed(head);
        if (trimmed.starts_with("<")) {
            std::string snippet;
            const auto characters = platform::unicode::characters(trimmed);
            for (std::size_t i = 0; i < characters.size() && i < 100; ++i)
                snippet.append(characters[i]);
            throw DownloadError::htmlErrorResponse(std::string(path), snippet);
        }
        return;
    }
    if (looksLikeHTML(body))
        throw DownloadError::htmlErrorResponse(std::string(path), "");
}

} // namespace corvenna
