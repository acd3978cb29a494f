// Linked into every benchmark that is compiled only to check that it builds (LUMARET_OPTIMIZE_BENCHMARKS off,
// as scripts/test configures them): its figures measure unoptimised code, and its report says so.
#include <benchmark/benchmark.h>

namespace {

[[maybe_unused]] const bool announced = [] {
    benchmark::AddCustomContext("optimised",
                                "no: configure with -DLUMARET_OPTIMIZE_BENCHMARKS=ON to measure");
    return true;
}();

} // namespace
