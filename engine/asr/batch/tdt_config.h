#pragma once

#include <vector>

namespace corvenna {

// Settings of the TDT greedy decoder. A plain value: any combination is accepted as it is.
struct TdtConfig {
    bool includeTokenDuration = true; // carried; the decoder records token durations whatever its value
    int maxSymbolsPerStep = 10; // emissions allowed at one frame; also the steps of a last window's flush
    std::vector<int> durationBins{0, 1, 2, 3,
                                  4}; // frames advanced for each duration index of the joint model
    int blankId = 8192;               // replaced by the loaded model version's blank id before decoding
    int boundarySearchFrames = 20;    // start positions of the sliding window's repeat search
    int maxTokensPerChunk = 150;      // tokens (emitted or held back) one decode call takes in its main loop
    int consecutiveBlankLimit = 5;    // blanks in a row that end a last window's flush

    static TdtConfig defaults() { return {}; }
};

} // namespace corvenna
