#include "app/workflows/workflow_sharing.h"

#include "app/library/provider_error.h"
#include "platform/unicode.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vellorquin::WorkflowSharing {
namespace {

[[noreturn]] void refuse() {
    throw ProviderError(kInvalidWorkflow);
}

bool isWordCharacter(std::string_view character) {
    return platform::unicode::isLetter(character) || platform::unicode::isNumber(character);
}

// strtod in the C locale, whatever locale the process runs in.
double strtodC(const char* text, char** end) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text, end, cLocale);
}

} // namespace

std::string normalized(std::string_view text) {
    const std::string lowered = platform::unicode::lowercased(text);
    std::string result;
    bool pendingSpace = false;
    for (const std::string_view character : platform::unicode::characters(lowered)) {
        if (!isWordCharacter(character)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        result += character;
    }
    return result;
}

std::optional<VoiceWorkflow> match(std::string_view spoken, const std::vector<VoiceWorkflow>& workflows) {
    const std::string target = platform::unicode::canonicallyDecomposed(normalized(spoken));
    const VoiceWorkflow* found = nullptr;
    for (const VoiceWorkflow& workflow : workflows) {
        if (!workflow.enabled)
            continue;
        if (platform::unicode::canonicallyDecomposed(normalized(workflow.phrase)) != target)
            continue;
        if (found != nullptr)
            return std::nullopt; // ambiguous: nothing runs
        found = &workflow;
    }
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

std::optional<double> delaySeconds(std::string_view value) {
    const std::string text(value);
    if (text.empty() || platform::unicode::isWhitespace(platform::unicode::characters(text).front()) ||
        std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double seconds = strtodC(text.c_str(), &end);
    if (end == text.c_str() || static_cast<std::size_t>(end - text.c_str()) != text.size())
        return std::nullopt;
    return seconds;
}

platform::Url httpsURL(std::string_view text) {
    const auto url = platform::Url::parse(text);
    if (!url || url->scheme != "https" || !url->host || url->host->empty() || url->user || url->password ||
        url->query || url->fragment) {
        refuse();
    }
    return *url;
}

bool isAppIdentifier(std::string_view text) {
    static const platform::unicode::Regex pattern(R"(^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$)");
    return pattern.fullMatch(text);
}

void validate(const VoiceWorkflow& workflow) {
    using platform::unicode::characterCount;
    if (platform::unicode::trimmed(workflow.name).empty() || characterCount(workflow.name) > 100)
        refuse();
    if (normalized(workflow.phrase).empty() || characterCount(workflow.phrase) > 200)
        refuse();
    if (workflow.actions.empty() || workflow.actions.size() > 20)
        refuse();
    double totalDelay = 0;
    for (const WorkflowAction& action : workflow.actions) {
        if (characterCount(action.value) > 2000)
            refuse();
        if (action.displayIndex && (action.kind != WorkflowAction::Kind::openApp ||
                                    *action.displayIndex < 1 || *action.displayIndex > 32))
            refuse();
        if (action.fullscreen && action.kind != WorkflowAction::Kind::openApp)
            refuse();
        switch (action.kind) {
        case WorkflowAction::Kind::openApp:
            if (!isAppIdentifier(action.value))
                refuse();
            break;
        case WorkflowAction::Kind::openURL:
            httpsURL(action.value);
            break;
        case WorkflowAction::Kind::webSearch:
            if (platform::unicode::trimmed(action.value).empty())
                refuse();
            break;
        case WorkflowAction::Kind::delay: {
            const auto seconds = delaySeconds(action.value);
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 30)
                refuse();
            totalDelay += *seconds;
            break;
        }
        }
    }
    if (totalDelay > 60)
        refuse();
}

std::string exported(const VoiceWorkflow& workflow) {
    validate(workflow);
    const platform::Json document = {{"version", 1}, {"workflow", workflow.toJson()}};
    return platform::writeJson(document, {.pretty = true, .escapeSlashes = true});
}

VoiceWorkflow imported(std::string_view text) {
    if (text.size() > kMaximumDocumentBytes)
        refuse();
    const platform::Json document = platform::parseJson(text);
    const platform::JsonObjectReader reader(document, "");
    const auto version = reader.required<std::int64_t>("version");
    auto workflow = reader.required<VoiceWorkflow>("workflow");
    if (version != 1)
        refuse();
    validate(workflow);
    workflow.id = platform::Uuid::random();
    workflow.enabled = false;
    for (WorkflowAction& action : workflow.actions)
        action.id = platform::Uuid::random();
    return workflow;
}

} // namespace vellorquin::WorkflowSharing
