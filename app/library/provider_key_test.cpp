#include "app/library/app_error.h"
#include "app/library/provider_key.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(ProviderKey, WhiteSpaceAroundAPastedKeyIsDropped) {
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"sk-abc123", "sk-abc123"},
        {"sk-abc123\n", "sk-abc123"},
        {"  sk-abc123\r\n", "sk-abc123"},
        {"\tsk-abc123 \u00a0", "sk-abc123"},
        {"", ""},
        {" \n ", ""},
        {"sk-ÄÖÜ-ключ", "sk-ÄÖÜ-ключ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkedProviderKey(c.typed), c.stored) << c.typed;
}

TEST(ProviderKey, WhiteSpaceOrControlCharactersInsideAreRefused) {
    for (const char* typed : {"sk-abc 123", "sk-abc\n123", "sk-abc\t123", "sk-\u00a0abc", "sk-\u2028abc",
                              "sk-abc\x01"
                              "123",
                              "sk-abc\x7f"
                              "1",
                              "sk-\u0085abc", "sk-\u009fabc", "a\u3000b"}) {
        try {
            (void)checkedProviderKey(typed);
            ADD_FAILURE() << "accepted " << typed;
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), kProviderKeyRefused);
        }
    }
}

} // namespace
} // namespace vellorquin
