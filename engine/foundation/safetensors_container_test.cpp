#include "engine/foundation/safetensors_container.h"
#include "testing/safetensors_writer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Failure = SafetensorsContainer::OpenError::Failure;
using testing_support::safetensorsFile;
using testing_support::SafetensorsKnobs;
using testing_support::SafetensorsTensor;

TEST(SafetensorsContainer, FindsTheHeaderAndTheDataStart) {
    const std::string file =
        safetensorsFile({SafetensorsTensor("a", "F32", {2}, testing_support::floatBytes({1, 2}))});
    const auto container = SafetensorsContainer::open(file);
    EXPECT_EQ(container.dataStart, 8 + container.headerLength);
    EXPECT_EQ(container.dataLength, 8u);
    EXPECT_EQ(container.header["a"]["data_offsets"][1], 8);
}

TEST(SafetensorsContainer, RefusesBrokenContainers) {
    struct Case {
        std::string name;
        std::string file;
        Failure failure;
    } cases[] = {
        {"seven bytes", std::string(7, '\0'), Failure::tooSmall},
        {"length 2^63", safetensorsFile({}, SafetensorsKnobs::length(1ull << 63)),
         Failure::lengthBeyondInt64},
        {"length past the end", safetensorsFile({}, SafetensorsKnobs::length(100)), Failure::headerOverflow},
        {"empty header", std::string(8, '\0'), Failure::unparsable},
        {"not JSON", safetensorsFile({}, SafetensorsKnobs::text("{nope")), Failure::unparsable},
        {"an array", safetensorsFile({}, SafetensorsKnobs::text("[1]")), Failure::notAnObject},
    };
    for (const auto& c : cases) {
        try {
            SafetensorsContainer::open(c.file);
            ADD_FAILURE() << c.name;
        } catch (const SafetensorsContainer::OpenError& error) {
            EXPECT_EQ(error.failure(), c.failure) << c.name;
            if (c.failure == Failure::unparsable) {
                EXPECT_FALSE(error.parserMessage().empty());
            }
        }
    }
}

} // namespace
} // namespace corvenna
