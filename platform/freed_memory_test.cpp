#include "platform/freed_memory.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Every other block of many is freed: the kept ones between them stop the allocator from giving the freed
// ones back at the top of its heap, so their pages stay resident until they are released.
TEST(FreedMemory, ReleaseHandsFreedBlocksBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine";
#else
    constexpr std::size_t kBlock = 64 * 1024 - 64; // under the size the allocator maps on its own
    constexpr std::size_t kFreed = 48 * 1024 * 1024;
    std::vector<std::unique_ptr<char[]>> freed;
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t made = 0; made < kFreed; made += kBlock) {
        for (auto* blocks : {&freed, &kept}) {
            blocks->push_back(std::make_unique<char[]>(kBlock));
            for (std::size_t i = 0; i < kBlock; i += 4096)
                blocks->back()[i] = 1; // touched, so resident
        }
    }
    freed.clear();
    const std::size_t held = platform::freed_memory::residentBytes();
    platform::freed_memory::release();
    const std::size_t released = platform::freed_memory::residentBytes();
    EXPECT_GT(held, released + kFreed / 2) << "held " << held << " bytes, then " << released;
#endif
}

TEST(FreedMemory, ResidentBytesReadsThisProcess) {
    EXPECT_GT(platform::freed_memory::residentBytes(), 0u);
}

} // namespace
