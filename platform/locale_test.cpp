#include "platform/locale.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform::locale {
namespace {

using testing_support::ScopedEnv;

TEST(SystemLocale, ReadsTheFirstLocaleVariableThatIsSet) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "en_GB.UTF-8", "en_GB"},
        {nullptr, "de_AT.UTF-8@euro", "en_GB.UTF-8", "de_AT"},
        {"fr_CA", "de_AT", "en_GB", "fr_CA"},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, "POSIX", ""},
        {"", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.all);
        ScopedEnv messages("LC_MESSAGES", c.messages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(systemLocaleIdentifier(), c.expected) << (c.lang ? c.lang : "");
    }
}

TEST(SystemLocale, LanguageCodeIsTheFirstPartLowerCased) {
    EXPECT_EQ(languageCode("en_GB"), "en");
    EXPECT_EQ(languageCode("EN-gb"), "en");
    EXPECT_EQ(languageCode("de"), "de");
    EXPECT_EQ(languageCode(""), "");
}

TEST(LocalizedCompare, IgnoresCaseButNotAccentsAndSortsAccentedLettersByTheAlphabet) {
    ScopedEnv all("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(localizedCaseInsensitiveCompare("usb microphone", "USB Microphone"), 0);
    EXPECT_LT(localizedCaseInsensitiveCompare("Élan", "Fox"), 0); // not after "Z" as bytes would put it
    EXPECT_LT(localizedCaseInsensitiveCompare("another", "Built-in"), 0);
    EXPECT_NE(localizedCaseInsensitiveCompare("Élan", "Elan"), 0);
}

} // namespace
} // namespace platform::locale
