#include "engine/diarization/offline/vbx_clustering.h"
#include "engine/foundation/asr_error.h"
#include "testing/tiny_offline_diarizer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

const Rows kRows = {{3, .5}, {2.5, -.5}, {3.5, 0}, {-3, 1}, {-2, 0}, {-2.5, -1}};

VBxClustering vbx(std::vector<double> psi, double Fa = 0.3, double Fb = 0.8, std::int64_t iterations = 20) {
    OfflineDiarizerConfig config;
    config.clustering.warmStartFa = Fa;
    config.clustering.warmStartFb = Fb;
    config.vbx.maxIterations = iterations;
    return VBxClustering(
        config, PLDATransform(testing_support::tinyOfflineDiarizerModels().pldaRhoModel, std::move(psi)));
}

TEST(VBxClustering, TwoWarmStartClustersConvergeInFourIterations) {
    const Labels initial{0, 0, 0, 1, 1, 1};
    const auto output = vbx({4, 1}).refine(kRows, initial);
    ASSERT_EQ(output.elbos.size(), 4u);
    EXPECT_NEAR(output.elbos.front(), -11.038660, 1e-6);
    EXPECT_NEAR(output.elbos.back(), -11.022088, 1e-6);
    ASSERT_EQ(output.pi.size(), 2u);
    EXPECT_NEAR(output.pi[0], 0.502565, 1e-6);
    EXPECT_NEAR(output.pi[1], 0.497435, 1e-6);
    EXPECT_EQ(output.hardClusters, (std::vector<Labels>{initial}));
    EXPECT_EQ(output.numClusters, 2);
    EXPECT_FALSE(output.wasAdjusted);
    for (const auto& row : output.gamma) {
        EXPECT_NEAR(row[0] + row[1], 1.0, 1e-12);
    }
}

TEST(VBxClustering, ARedundantSpeakerShrinksAway) {
    const auto output = vbx({4, 1}).refine(kRows, Labels{0, 0, 1, 1, 2, 2});
    EXPECT_EQ(output.elbos.size(), 15u);
    ASSERT_EQ(output.pi.size(), 3u);
    EXPECT_LT(output.pi[1], 1e-5);
    EXPECT_EQ(output.activeClusterCount(), 3); // still above 1e-7
    EXPECT_EQ(output.assignedClusterCount(), 2);
}

TEST(VBxClustering, EmptyInputsAndOneCluster) {
    const auto empty = vbx({4, 1}).refine({}, Labels{});
    EXPECT_TRUE(empty.gamma.empty());
    EXPECT_EQ(empty.numClusters, 0);
    EXPECT_TRUE(vbx({4, 1}).refine({{}, {}}, Labels{0, 0}).pi.empty());
    const auto one = vbx({4, 1}).refine({{1, 0}, {2, 0}, {3, 1}}, Labels{0, 0, 0});
    EXPECT_EQ(one.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(one.hardClusters, (std::vector<Labels>{{0, 0, 0}}));
}

TEST(VBxClustering, PsiOfAnotherLengthFallsBackToOnes) {
    const auto fallback = vbx({4, 1, 7}).refine(kRows, Labels{0, 0, 0, 1, 1, 1});
    const auto ones = vbx({1, 1}).refine(kRows, Labels{0, 0, 0, 1, 1, 1});
    EXPECT_EQ(fallback.elbos, ones.elbos);
}

TEST(VBxClustering, ZeroIterationsAnswerTheSmoothedStart) {
    std::vector<double> start(12, 0.0);
    for (std::size_t i = 0; i < 6; ++i)
        start[i * 2 + (i < 3 ? 0 : 1)] = 1;
    std::vector<double> features;
    for (const auto& row : kRows)
        features.insert(features.end(), row.begin(), row.end());
    const std::vector<double> phi{4, 1};
    const auto run = VBxClustering::runVBx(features, 6, 2, phi, start, 2, 0, 1e-4, 0.3, 0.8, 7.0);
    EXPECT_TRUE(run.elbos.empty());
    EXPECT_EQ(run.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_NEAR(run.gamma[0], 1 / (1 + std::exp(-7.0)), 1e-12);
    const auto labelsOutOfRange = vbx({4, 1}).refine(kRows, Labels{0, 0, 0, 5, 5, 5});
    EXPECT_EQ(labelsOutOfRange.numClusters, 2);
    EXPECT_EQ(labelsOutOfRange.hardClusters.front(), (Labels{0, 0, 0, 1, 1, 1}));
}

TEST(VBxClustering, SizesBeyondTheBlasRangeAreRefused) {
    const std::vector<double> none;
    const auto message = [&](std::int64_t T, std::int64_t D, std::int64_t S) {
        try {
            VBxClustering::runVBx(none, T, D, none, none, S, 1, 1e-4, 0.3, 0.8, 7.0);
        } catch (const ASRError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(1LL << 31, 2, 2), "ASR processing failed: VBx frame count exceeds supported range");
    EXPECT_EQ(message(2, 2, 1LL << 31), "ASR processing failed: VBx speaker count exceeds supported range");
    EXPECT_EQ(message(2, 1LL << 31, 2),
              "ASR processing failed: VBx feature dimension exceeds supported range");
}

TEST(VBxClustering, ConstraintsReclusterOnlyOutsideTheBounds) {
    VBxOutput six;
    for (std::size_t i = 0; i < 6; ++i) {
        std::vector<double> row(6, 0.0);
        row[i] = 1;
        six.gamma.push_back(row);
    }
    six.pi.assign(6, 1.0 / 6);
    six.numClusters = 6;
    Rows embeddings;
    for (std::size_t i = 0; i < 6; ++i)
        embeddings.push_back({std::cos(i * 0.5), std::sin(i * 0.5)});
    const SpeakerCountConstraints bounds{std::nullopt, 2, 4};
    const auto adjusted = VBxClustering::applyConstraints(six, embeddings, bounds);
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.numClusters, 4);
    EXPECT_EQ(adjusted.originalClusterCount, 6);
    EXPECT_EQ(adjusted.centroids.size(), 4u);
    EXPECT_EQ(adjusted.pi, six.pi);

    VBxOutput three = six;
    three.gamma.resize(3);
    three.pi = {0.4, 0.3, 0.3};
    EXPECT_FALSE(VBxClustering::applyConstraints(three, embeddings, bounds).wasAdjusted);
    three.pi = {0.3, 0.2, 0.2, 0.2, 0.1};
    const auto byWeights = VBxClustering::applyConstraints(three, embeddings, bounds);
    EXPECT_TRUE(byWeights.wasAdjusted);
    EXPECT_EQ(byWeights.originalClusterCount, 5);
    EXPECT_EQ(byWeights.numClusters, 4);
    EXPECT_FALSE(VBxClustering::applyConstraints(six, embeddings, std::nullopt).wasAdjusted);
}

} // namespace
} // namespace corvenna
