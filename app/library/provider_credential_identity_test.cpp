#include "app/library/provider_credential_identity.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(ProviderCredentialIdentity, HashesTheOriginOfTheEndpoint) {
    // The digest of the text the origin forms, so that a key stored under it is found again.
    EXPECT_EQ(ProviderCredentialIdentity::originHash("https://api.openai.com/v1/audio/transcriptions"),
              "8dbf6f3b72beaa3b12e0aeb528336006b9ea85e1bd7fd8ec51e738cd00cf378c");
    EXPECT_EQ(ProviderCredentialIdentity::originHash(""),
              "956c4ae7a83a24e59e98fc57d0b3a1e24fd27280fc221a5d1ea3969c49f29bb6");
}

TEST(ProviderCredentialIdentity, SameOriginSameHash) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        // Path, query, fragment, user information and letter case do not matter.
        {"https://api.openai.com/v1/audio/transcriptions", "https://api.openai.com", true},
        {"https://api.openai.com/v1?x=1#top", "HTTPS://API.OpenAI.com/other", true},
        {"https://user:pass@api.openai.com/", "https://api.openai.com/", true},
        // A default port written out is the same origin.
        {"https://api.openai.com:443/v1", "https://api.openai.com/v1", true},
        {"http://localhost:80/v1", "http://localhost/v1", true},
        {"http://[::1]:11434/v1", "http://[::1]:11434/other", true},
        // Scheme, host and port each make another origin.
        {"http://api.openai.com/v1", "https://api.openai.com/v1", false},
        {"https://api.openai.com:8443/v1", "https://api.openai.com/v1", false},
        {"https://api.groq.com/v1", "https://api.openai.com/v1", false},
        {"http://localhost:11434", "http://127.0.0.1:11434", false},
        // Other schemes have port 0; texts that are no URL have nothing but port 0.
        {"ftp://host", "ftp://host:0", true},
        {"not a url", "", true},
        {"example.com/v1", "", true},
        {"https://exa mple.com", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const std::string a = ProviderCredentialIdentity::originHash(c.a);
        EXPECT_EQ(a.size(), 64u);
        EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(a == ProviderCredentialIdentity::originHash(c.b), c.same);
    }
}

} // namespace
} // namespace vellorquin
