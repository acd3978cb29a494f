#include "app/desktop/mode_context_matcher.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

DictationMode modeFor(std::string applications, std::string domains) {
    DictationMode mode;
    mode.name = "Test";
    mode.appBundleIDs = std::move(applications);
    mode.siteDomains = std::move(domains);
    return mode;
}

TEST(ModeContextMatcher, HostOfAWebAddress) {
    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> host;
    } cases[] = {
        {"HTTPS://Shop.Example./cart?x=1", "shop.example"},
        {"http://shop.example:8080", "shop.example"},
        {"shop.example", std::nullopt},
        {"ftp://shop.example", std::nullopt},
        {"https://", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.value_or("(none)"));
        EXPECT_EQ(ModeContextMatcher::host(c.address), c.host);
    }
}

TEST(ModeContextMatcher, DomainsMatchTheHostAndItsSubdomains) {
    struct Case {
        const char* domains;
        const char* target;
        bool matches;
    } cases[] = {
        {"shop.example", "shop.example", true},
        {"shop.example", "SHOP.EXAMPLE", true},
        {"shop.example", "a.b.shop.example", true},
        {"shop.example", "myshop.example", false},
        {"shop.example", "shop.example.org", false},
        {"shop.example", "shop.example.", false},
        {"  Shop.Example.  ", "shop.example", true},
        {"https://shop.example/path?q=1", "shop.example", true},
        {"shop.example:8443", "shop.example", true},
        {"http://shop.example", "shop.example", true},
        {"ftp://shop.example", "shop.example", false},
        {"ftp://shop.example, other.example", "other.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domains) + " / " + c.target);
        EXPECT_EQ(ModeContextMatcher::matches(modeFor("", c.domains), std::nullopt, std::string(c.target)),
                  c.matches);
    }
}

TEST(ModeContextMatcher, ApplicationsAndDomainsMustBothFitWhenBothAreListed) {
    struct Case {
        const char* name;
        const char* applications;
        const char* domains;
        std::optional<std::string> bundleID;
        std::optional<std::string> siteHost;
        bool matches;
    } cases[] = {
        {"exact application", "org.mozilla.firefox, com.example.mail", "", "com.example.mail", std::nullopt,
         true},
        {"application case differs", "com.example.Mail", "", "com.example.mail", std::nullopt, false},
        {"no bundle id", "com.example.mail", "", std::nullopt, std::nullopt, false},
        {"only domains without a site host", "", "shop.example", "org.mozilla.firefox", std::nullopt, false},
        {"both fit", "org.mozilla.firefox", "shop.example", "org.mozilla.firefox", "shop.example", true},
        {"site fits, application does not", "org.mozilla.firefox", "shop.example", "com.other",
         "shop.example", false},
        {"neither list", " , ,", " ,", "com.example.mail", "shop.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModeContextMatcher::matches(modeFor(c.applications, c.domains), c.bundleID, c.siteHost),
                  c.matches);
    }
}

} // namespace
} // namespace vellorquin
