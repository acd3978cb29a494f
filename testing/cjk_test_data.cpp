#include "testing/cjk_test_data.h"

namespace testing_support {

std::filesystem::path cjkTestData(const char* set) {
    return std::filesystem::path(LUMARET_CJK_TEST_DATA) / set;
}

} // namespace testing_support
