#include "app/library/failure_notice.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vellorquin {
namespace {

constexpr std::array<std::string_view, 5> kLeadingWords = {"at", "in", "to", "from", "into"};

bool isBreak(char c) {
    return c == ' ' || c == '\n';
}

// Whether a path that is not quoted ends at `at`: at a space, or at punctuation that a space or the end
// follows (a path may hold dots and colons of its own).
bool endsBarePath(std::string_view text, std::size_t at) {
    if (at >= text.size() || isBreak(text[at]))
        return true;
    const char c = text[at];
    if (c == ',' || c == '.' || c == ':' || c == ';' || c == ')')
        return at + 1 == text.size() || isBreak(text[at + 1]);
    return false;
}

// Whether the words after the space at `space` still belong to the bare path before it. A user's folders may
// hold spaces, our own file names never do: so the path goes on when a word of what follows holds a "/" (more
// folders, or the file in them), or, for a path that ends in such a folder, up to the colon that brings its
// reason ("Could not create /home/ann/Meeting Recordings: No space left on device"). A word that starts a
// path or an address of its own, the end of a sentence or of the line ends it.
bool pathGoesOn(std::string_view text, std::size_t space) {
    std::size_t at = space;
    while (at < text.size() && text[at] == ' ')
        ++at;
    while (at < text.size() && text[at] != '\n') {
        const std::size_t wordEnd = std::min(text.find_first_of(" \n", at), text.size());
        const std::string_view word = text.substr(at, wordEnd - at);
        if (word.front() == '/' || word.find("://") != std::string_view::npos)
            return false;
        if (word.find('/') != std::string_view::npos)
            return true;
        if (word.back() == ':')
            return wordEnd < text.size() && text[wordEnd] == ' ';
        if (word.back() == ',' || word.back() == '.' || word.back() == ';' || word.back() == ')')
            return false;
        at = wordEnd;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    return false;
}

// Whether a quote at `at` closes a quoted path: the end, a break or punctuation follows it.
bool closesQuotedPath(std::string_view text, std::size_t at) {
    const std::size_t next = at + 1;
    if (next >= text.size())
        return true;
    const char c = text[next];
    return isBreak(c) || c == ',' || c == '.' || c == ':' || c == ';' || c == ')';
}

// The end of the path that starts at `at`, or none when no path starts there.
std::optional<std::size_t> pathEnd(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size() || text[at + 1] == ' ')
        return std::nullopt;
    if (text[at] == '"' && text[at + 1] == '/') {
        for (std::size_t close = text.find('"', at + 2); close != std::string_view::npos;
             close = text.find('"', close + 1))
            if (closesQuotedPath(text, close))
                return close + 1;
        return std::nullopt;
    }
    if (text[at] == '/' && (at == 0 || isBreak(text[at - 1]))) {
        std::size_t end = at + 1;
        for (;;) {
            while (!endsBarePath(text, end))
                ++end;
            if (end == text.size() || text[end] != ' ' || !pathGoesOn(text, end))
                return end;
            ++end;
        }
    }
    return std::nullopt;
}

// Takes off the end of `text` what leads to a path: the spaces, and a word such as "at"; a colon too when the
// path ends its sentence ("… for retry: /home/ann/x.wav").
void dropLead(std::string& text, bool pathEndsSentence) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (pathEndsSentence && !text.empty() && text.back() == ':') {
        text.pop_back();
        return;
    }
    for (const std::string_view word : kLeadingWords) {
        if (text.size() > word.size() && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ') {
            text.resize(text.size() - word.size() - 1);
            return;
        }
    }
}

} // namespace

std::string failureNotice(std::string_view message) {
    std::string text;
    std::optional<std::size_t> reasonAt; // where ": <reason>" follows the first path that had one
    for (std::size_t at = 0; at < message.size();) {
        const std::optional<std::size_t> end = pathEnd(message, at);
        if (!end) {
            text += message[at++];
            continue;
        }
        const std::string_view after = message.substr(*end);
        dropLead(text, after.empty() || after.front() == '\n' || after.starts_with(". ") || after == ".");
        at = *end;
        if (!reasonAt && after.starts_with(": "))
            reasonAt = text.size();
    }
    if (!reasonAt)
        return text;

    // "<earlier sentences> <lead>: <reason>. <later ones>" → "<earlier> <Reason>. <Lead>. <later>"
    const std::string before = text.substr(0, *reasonAt);
    const std::size_t sentenceEnd = before.rfind(". ");
    const std::size_t leadAt = sentenceEnd == std::string::npos ? 0 : sentenceEnd + 2;
    const std::string lead = before.substr(leadAt);
    const std::string rest = text.substr(*reasonAt + 2);
    const std::size_t reasonEnd = std::min(rest.find(". "), rest.find('\n'));
    std::string reason = rest.substr(0, reasonEnd);
    // " <later>" after a full stop, "\n<later>" after a break.
    std::string later;
    if (reasonEnd != std::string::npos)
        later = rest.substr(rest[reasonEnd] == '.' ? reasonEnd + 1 : reasonEnd);
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    if (reason.empty())
        return text;
    if (reason.front() >= 'a' && reason.front() <= 'z')
        reason.front() = static_cast<char>(reason.front() - 'a' + 'A');
    std::string notice = before.substr(0, leadAt) + reason + ".";
    if (!lead.empty())
        notice += " " + lead + ".";
    return notice + later;
}

std::string asSentence(std::string text) {
    while (!text.empty() && isBreak(text.back()))
        text.pop_back();
    if (text.empty() || text.ends_with('.') || text.ends_with('!') || text.ends_with('?') ||
        text.ends_with("\u2026"))
        return text;
    return text + ".";
}

} // namespace vellorquin
