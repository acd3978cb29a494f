#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/plda_transform.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::tinyOfflineDiarizerModels;

std::vector<float> embedding(float first, std::size_t size = 256) {
    std::vector<float> values(size, 0.0f);
    values[0] = first;
    values[size - 1] = 1.0f;
    return values;
}

TEST(PLDATransform, ProjectsInBatchesOfThirtyTwoAfterOneWarmUp) {
    testing_support::TempDir temp;
    const testing_support::CountingModel counting("plda-counting", tinyOfflineDiarizerModels().pldaRhoModel,
                                                  temp.path());
    const PLDATransform plda(counting.model(), {1, 2});
    std::vector<std::vector<float>> embeddings;
    for (int i = 0; i < 70; ++i)
        embeddings.push_back(embedding(static_cast<float>(i)));
    const auto rows = plda.transform(embeddings);
    ASSERT_EQ(rows.size(), 70u);
    EXPECT_EQ(counting.batchSizes("embeddings"), (std::vector<std::int64_t>{1, 32, 32, 6}));
    // Rows come back in input order: each equals the single-embedding answer.
    EXPECT_EQ(rows[45], plda.transform(embeddings[45]));
    EXPECT_EQ(rows[45].size(), 128u);
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_EQ(counting.batchSizes("embeddings").size(),
              6u); // the single one warmed up too; the empty one not
    EXPECT_EQ(plda.phiParameters(), (std::vector<double>{1, 2}));
}

TEST(PLDATransform, RhoIsAProjectionOfTheUnitEmbeddingScaledByRootOf128) {
    const PLDATransform plda(tinyOfflineDiarizerModels().pldaRhoModel, {});
    const auto rho = plda.transform(embedding(3.0f));
    double squared = 0;
    for (const double value : rho)
        squared += value * value;
    // Q's 128 orthonormal columns span half the space: the length is at most √128.
    EXPECT_GT(squared, 1.0);
    EXPECT_LE(squared, 128.001);
    EXPECT_NEAR(plda.score(rho, rho), 1.0, 1e-12);
    EXPECT_EQ(plda.score(rho, std::vector<double>(128, 0.0)), 0.0);
    EXPECT_EQ(plda.score(rho, std::vector<double>(127, 1.0)), 0.0);
}

TEST(PLDATransform, RefusesWrongLengthsAndOutputsThatAreTooSmall) {
    const PLDATransform plda(tinyOfflineDiarizerModels().pldaRhoModel, {});
    EXPECT_EQ(testing_support::failureMessage([&] {
                  plda.transform(std::vector<std::vector<float>>{embedding(1), embedding(1, 255)});
              }),
              "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(testing_support::failureMessage([&] { plda.transform(embedding(1, 255)); }),
              "Invalid configuration: Expected 256-dim embedding, got 255");
    const PLDATransform small(
        testing_support::loadTinyModel(testing_support::brokenOfflineDiarizerModel("PldaRho127.mlmodelc")),
        {});
    EXPECT_EQ(testing_support::failureMessage([&] {
                  small.transform(std::vector<std::vector<float>>{embedding(1), embedding(2)});
              }),
              "Processing failed: PldaRho model did not produce rho output");
}

TEST(PLDATransform, CancellationStopsBeforeTheFirstBatch) {
    const PLDATransform plda(tinyOfflineDiarizerModels().pldaRhoModel, {});
    std::stop_source stop;
    stop.request_stop();
    const std::vector<std::vector<float>> one{embedding(1)};
    EXPECT_THROW(plda.transform(one, stop.get_token()), platform::CancellationError);
}

} // namespace
} // namespace corvenna
