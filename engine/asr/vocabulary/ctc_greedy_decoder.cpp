#include "engine/asr/vocabulary/ctc_greedy_decoder.h"

#include "engine/foundation/tokenizer.h"

#include <vector>

namespace corvenna {

float logAddExp(float a, float b) {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    if (a == negativeInfinity)
        return b;
    if (b == negativeInfinity)
        return a;
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary) {
    return decodeTokenPieces(vocabulary, ids);
}

std::string ctcGreedyDecode(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> frameIds;
    frameIds.reserve(logProbs.size());
    for (const auto& row : logProbs) {
        if (row.empty())
            continue;
        std::int64_t best = 0;
        float bestValue = readLogProb(row[0]);
        for (std::size_t v = 1; v < row.size(); ++v) {
            const float value = readLogProb(row[v]);
            if (value > bestValue) {
                bestValue = value;
                best = static_cast<std::int64_t>(v);
            }
        }
        frameIds.push_back(best);
    }
    const auto ids = collapseCtcPath<std::int64_t>(frameIds, blankId);
    return decodeCtcTokenIds(ids, vocabulary);
}

CtcLogProbMatrix ctcMatrixFromArray(const platform::neural::MultiArray& logProbs) {
    if (logProbs.rank() < 3)
        return {};
    const auto frames = logProbs.shape()[1];
    const auto width = logProbs.shape()[2];
    std::vector<std::int64_t> index(logProbs.rank(), 0);
    CtcLogProbMatrix matrix(static_cast<std::size_t>(frames),
                            std::vector<float>(static_cast<std::size_t>(width)));
    for (std::int64_t t = 0; t < frames; ++t) {
        index[1] = t;
        for (std::int64_t v = 0; v < width; ++v) {
            index[2] = v;
            matrix[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] =
                static_cast<float>(logProbs.valueAt(index));
        }
    }
    return matrix;
}

std::string ctcGreedyDecode(const platform::neural::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    return ctcGreedyDecode(ctcMatrixFromArray(logProbs), vocabulary, blankId);
}

} // namespace corvenna
