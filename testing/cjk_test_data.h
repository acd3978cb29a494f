#pragma once

#include <filesystem>

namespace testing_support {

// The real-size data that testing/make_cjk_test_data.py writes at build time: "ipadic" (the Japanese
// dictionary files and word list made from mecab-ipadic) and "jieba" (the pinyin and HMM files made from
// python3-jieba).
std::filesystem::path cjkTestData(const char* set);

} // namespace testing_support
