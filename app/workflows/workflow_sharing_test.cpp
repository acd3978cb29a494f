#include "app/library/provider_error.h"
#include "app/workflows/workflow_sharing.h"

#include <functional>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

VoiceWorkflow workflow(std::string name, std::string phrase, bool enabled) {
    VoiceWorkflow w;
    w.name = std::move(name);
    w.phrase = std::move(phrase);
    w.enabled = enabled;
    WorkflowAction open;
    open.kind = WorkflowAction::Kind::openURL;
    open.value = "https://example.com/inbox";
    w.actions = {open};
    return w;
}

TEST(WorkflowSharing, NormalizedKeepsOnlyLowerCaseWordsSeparatedBySingleSpaces) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  Open   my INBOX! ", "open my inbox"},
        {"Don't stop", "don t stop"},
        {"Café ☕ 42", "café 42"},
        {"\n\t…", ""},
        {"ÉCOLE", "école"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkflowSharing::normalized(c.text), c.expected) << c.text;
}

TEST(WorkflowSharing, MatchReturnsTheOneEnabledWorkflowOfThePhrase) {
    const auto inbox = workflow("Inbox", "Open my inbox", true);
    const auto disabledTwin = workflow("Old inbox", "open my inbox", false);
    const auto cafe = workflow("Café", "caf\u00E9 time", true);
    const auto twinA = workflow("A", "start the day", true);
    const auto twinB = workflow("B", "Start the day!", true);
    const std::vector<VoiceWorkflow> all = {disabledTwin, inbox, cafe, twinA, twinB};

    EXPECT_EQ(WorkflowSharing::match("open, my inbox.", all), inbox)
        << "disabled twins never make it ambiguous";
    EXPECT_EQ(WorkflowSharing::match("Cafe\u0301 time", all), cafe) << "canonically equal";
    EXPECT_FALSE(WorkflowSharing::match("start the day", all).has_value()) << "two matches run nothing";
    EXPECT_FALSE(WorkflowSharing::match("open my outbox", all).has_value());
    EXPECT_FALSE(WorkflowSharing::match("", all).has_value());
}

TEST(WorkflowSharing, ValidateRefusesEveryBrokenRuleWithOneMessage) {
    const auto action = [](WorkflowAction::Kind kind, std::string value) {
        WorkflowAction a;
        a.kind = kind;
        a.value = std::move(value);
        return a;
    };
    using K = WorkflowAction::Kind;
    struct Case {
        const char* name;
        std::function<void(VoiceWorkflow&)> change;
        bool valid;
    } cases[] = {
        {"the base workflow", [](VoiceWorkflow&) {}, true},
        {"blank name", [](VoiceWorkflow& w) { w.name = " \n"; }, false},
        {"name of 101 characters", [](VoiceWorkflow& w) { w.name = std::string(101, 'n'); }, false},
        {"phrase without words", [](VoiceWorkflow& w) { w.phrase = "?!"; }, false},
        {"no action", [](VoiceWorkflow& w) { w.actions.clear(); }, false},
        {"21 actions", [&](VoiceWorkflow& w) { w.actions.assign(21, action(K::webSearch, "x")); }, false},
        {"application id", [&](VoiceWorkflow& w) { w.actions = {action(K::openApp, "org.mozilla.firefox")}; },
         true},
        {"application id with a space",
         [&](VoiceWorkflow& w) { w.actions = {action(K::openApp, "org.mozilla firefox")}; }, false},
        {"application id of one part", [&](VoiceWorkflow& w) { w.actions = {action(K::openApp, "firefox")}; },
         false},
        {"display on a web page", [&](VoiceWorkflow& w) { w.actions.front().displayIndex = 1; }, false},
        {"display 33",
         [&](VoiceWorkflow& w) {
             w.actions = {action(K::openApp, "org.gnome.Terminal")};
             w.actions.front().displayIndex = 33;
         },
         false},
        {"address with a query",
         [&](VoiceWorkflow& w) { w.actions = {action(K::openURL, "https://a.example/?q")}; }, false},
        {"plain http address",
         [&](VoiceWorkflow& w) { w.actions = {action(K::openURL, "http://a.example/")}; }, false},
        {"blank search", [&](VoiceWorkflow& w) { w.actions = {action(K::webSearch, "  ")}; }, false},
        {"delay 30", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, "30")}; }, true},
        {"delay with exponent", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, "1.5e1")}; }, true},
        {"delay 30.5", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, "30.5")}; }, false},
        {"delay with a leading space", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, " 1")}; },
         false},
        {"delay with text after it", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, "1s")}; }, false},
        {"delay infinity", [&](VoiceWorkflow& w) { w.actions = {action(K::delay, "inf")}; }, false},
        {"delays above 60 in total",
         [&](VoiceWorkflow& w) {
             w.actions = {action(K::delay, "30"), action(K::delay, "30"), action(K::delay, "0x1p-4")};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = workflow("Inbox", "open my inbox", true);
        c.change(w);
        if (c.valid) {
            EXPECT_NO_THROW(WorkflowSharing::validate(w));
        } else {
            try {
                WorkflowSharing::validate(w);
                ADD_FAILURE() << "accepted";
            } catch (const ProviderError& error) {
                EXPECT_EQ(error.what(), WorkflowSharing::kInvalidWorkflow);
            }
        }
    }
}

TEST(WorkflowSharing, HttpsUrlAcceptsPortAndPathOnly) {
    EXPECT_EQ(WorkflowSharing::httpsURL("https://mail.example:8443/inbox").string(),
              "https://mail.example:8443/inbox");
    for (const char* refused : {"HTTPS://mail.example", "https://user@mail.example", "https://mail.example/#",
                                "https://mail.example/?", "https:///path", "mail.example", "https://a b"}) {
        EXPECT_THROW(WorkflowSharing::httpsURL(refused), ProviderError) << refused;
    }
}

} // namespace
} // namespace vellorquin
