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
         true},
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

TEST(WorkflowSharing, AppsAreNamedByDesktopFileIds) {
    for (const char* id : {"org.gnome.TextEditor", "firefox-esr", "kde-okular", "org.my-app.tool2",
                           "org.gnome.Evince_Previewer", "vlc"})
        EXPECT_TRUE(WorkflowSharing::isAppIdentifier(id)) << id;
    for (const char* id : {"", "com..apple", ".com.apple", "com.apple.", "com.apple Safari", "apps/vlc",
                           "vlc.desktop\n", "caf\u00E9", "x;rm"})
        EXPECT_FALSE(WorkflowSharing::isAppIdentifier(id)) << id;
}

TEST(WorkflowSharing, HttpsUrlAcceptsPortAndPathOnly) {
    EXPECT_EQ(WorkflowSharing::httpsURL("https://mail.example:8443/inbox").string(),
              "https://mail.example:8443/inbox");
    for (const char* refused : {"HTTPS://mail.example", "https://user@mail.example", "https://mail.example/#",
                                "https://mail.example/?", "https:///path", "mail.example", "https://a b"}) {
        EXPECT_THROW(WorkflowSharing::httpsURL(refused), ProviderError) << refused;
    }
}

VoiceWorkflow sharedWorkflow() {
    VoiceWorkflow w = workflow("Morning", "Start my day", true);
    w.id = *platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    w.actions.front().id = *platform::Uuid::parse("0C247A3E-6E5F-495A-93FC-E621E1F8C36C");
    WorkflowAction app;
    app.id = *platform::Uuid::parse("1C247A3E-6E5F-495A-93FC-E621E1F8C36C");
    app.kind = WorkflowAction::Kind::openApp;
    app.value = "org.gnome.Calendar";
    app.displayIndex = 2;
    app.fullscreen = true;
    w.actions.push_back(app);
    return w;
}

TEST(WorkflowSharing, ExportedDocumentHoldsTheOneWorkflowWithSortedKeys) {
    EXPECT_EQ(WorkflowSharing::exported(sharedWorkflow()), R"({
  "version" : 1,
  "workflow" : {
    "actions" : [
      {
        "id" : "0C247A3E-6E5F-495A-93FC-E621E1F8C36C",
        "kind" : "openURL",
        "value" : "https:\/\/example.com\/inbox"
      },
      {
        "displayIndex" : 2,
        "fullscreen" : true,
        "id" : "1C247A3E-6E5F-495A-93FC-E621E1F8C36C",
        "kind" : "openApp",
        "value" : "org.gnome.Calendar"
      }
    ],
    "enabled" : true,
    "id" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    "name" : "Morning",
    "phrase" : "Start my day"
  }
})");
    VoiceWorkflow invalid = sharedWorkflow();
    invalid.actions.front().value = "http://example.com/inbox";
    EXPECT_THROW(WorkflowSharing::exported(invalid), ProviderError);
}

TEST(WorkflowSharing, ImportedGivesANewDisabledCopy) {
    const VoiceWorkflow original = sharedWorkflow();
    const VoiceWorkflow copy = WorkflowSharing::imported(WorkflowSharing::exported(original));
    EXPECT_NE(copy.id, original.id);
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(copy.name, original.name);
    EXPECT_EQ(copy.phrase, original.phrase);
    ASSERT_EQ(copy.actions.size(), original.actions.size());
    for (std::size_t i = 0; i < copy.actions.size(); ++i) {
        EXPECT_NE(copy.actions[i].id, original.actions[i].id);
        WorkflowAction sameId = copy.actions[i];
        sameId.id = original.actions[i].id;
        EXPECT_EQ(sameId, original.actions[i]);
    }
    EXPECT_NE(WorkflowSharing::imported(WorkflowSharing::exported(original)).id, copy.id);
}

TEST(WorkflowSharing, ImportRefusesWithTheRulesMessageOrTheDecodersDescription) {
    const std::string valid = WorkflowSharing::exported(sharedWorkflow());
    const auto withVersion = [&](const char* version) {
        std::string text = valid;
        text.replace(text.find("\"version\" : 1"), 13, std::string("\"version\" : ") + version);
        return text;
    };
    std::string httpDocument = valid;
    httpDocument.replace(httpDocument.find("https:"), 6, "http:");
    std::string atLimit = valid;
    atLimit.resize(WorkflowSharing::kMaximumDocumentBytes, ' ');
    std::string overLimit = atLimit + " ";

    EXPECT_NO_THROW(WorkflowSharing::imported(atLimit)) << "65,536 bytes are read";
    struct Case {
        const char* name;
        std::string text;
        bool rules; // refused with the rules' message, else by the decoder
    } cases[] = {
        {"65,537 bytes, before reading", overLimit, true},
        {"65,537 bytes of anything", std::string(65537, '{'), true},
        {"version 2", withVersion("2"), true},
        {"version 0", withVersion("0"), true},
        {"a plain http address", httpDocument, true},
        {"not JSON", "workflow", false},
        {"a list", "[]", false},
        {"no version", R"({"workflow": {}})", false},
        {"version as text", withVersion("\"1\""), false},
        {"no workflow", R"({"version": 1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WorkflowSharing::imported(c.text);
            ADD_FAILURE() << "imported";
        } catch (const ProviderError& error) {
            EXPECT_TRUE(c.rules);
            EXPECT_EQ(error.what(), WorkflowSharing::kInvalidWorkflow);
        } catch (const platform::JsonDecodeError& error) {
            EXPECT_FALSE(c.rules) << error.what();
            EXPECT_NE(std::string(error.what()), "");
        }
    }
}

} // namespace
} // namespace vellorquin
