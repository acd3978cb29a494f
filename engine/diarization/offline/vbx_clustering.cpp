#include "engine/diarization/offline/vbx_clustering.h"

#include "engine/diarization/offline/kmeans_clustering.h"
#include "engine/diarization/offline/offline_profiling.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace corvenna {
namespace {

constexpr double kLog2Pi = 1.8378770664093453;

const AppLogger& constraintLogger() {
    static const AppLogger shared("OfflineVBx");
    return shared;
}

bool positiveFinite(double value) {
    return value > 0 && std::isfinite(value);
}

// Every entry of the row 1/S.
void uniform(std::span<double> row) {
    std::fill(row.begin(), row.end(), 1.0 / static_cast<double>(row.size()));
}

// The row divided by its sum when that is positive and finite, else uniform: a bad sum never divides.
void normalizeOrUniform(std::span<double> row) {
    double z = 0;
    for (const double value : row)
        z += value;
    if (positiveFinite(z)) {
        for (auto& value : row)
            value /= z;
    } else {
        uniform(row);
    }
}

} // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform)
    : config_(std::move(config)), pldaTransform_(std::move(pldaTransform)), logger_("OfflineVBx") {}

VBxClustering::Run VBxClustering::runVBx(std::span<const double> features, std::int64_t T, std::int64_t D,
                                         std::span<const double> phiIn, std::span<const double> initialGamma,
                                         std::int64_t S, std::int64_t maxIterations, double epsilon,
                                         double Fa, double Fb, double initSmoothing) {
    constexpr std::int64_t kBlasLimit = std::numeric_limits<int>::max();
    if (T > kBlasLimit)
        throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (S > kBlasLimit)
        throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (D > kBlasLimit)
        throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    if (T < 0 || S < 1 || D < 1)
        throw std::invalid_argument("VBx needs at least one speaker and one dimension");
    const auto t = static_cast<std::size_t>(T), s = static_cast<std::size_t>(S),
               d = static_cast<std::size_t>(D);
    if (features.size() < t * d || initialGamma.size() < t * s || phiIn.size() < d)
        throw std::invalid_argument("VBx: the matrices are smaller than their sizes say");

    Run run;
    std::vector<double> gamma(initialGamma.begin(),
                              initialGamma.begin() + static_cast<std::ptrdiff_t>(t * s));
    for (std::size_t i = 0; i < t; ++i) {
        std::span<double> row(gamma.data() + i * s, s);
        if (initSmoothing >= 0) {
            double highest = -std::numeric_limits<double>::infinity();
            for (auto& value : row) {
                value *= initSmoothing;
                highest = std::max(highest, value);
            }
            for (auto& value : row)
                value = std::exp(value - highest);
            normalizeOrUniform(row);
        }
        normalizeOrUniform(row);
    }
    std::vector<double> pi(s, 1.0 / static_cast<double>(S));
    std::vector<double> phi(phiIn.begin(), phiIn.begin() + static_cast<std::ptrdiff_t>(d));
    for (auto& value : phi)
        value = value > 1e-12 ? value : 1e-12;
    std::vector<double> rho(t * d), G(t);
    for (std::size_t i = 0; i < t; ++i) {
        double squares = 0;
        for (std::size_t k = 0; k < d; ++k) {
            const double x = features[i * d + k];
            squares += x * x;
            rho[i * d + k] = x * std::sqrt(phi[k]);
        }
        G[i] = -0.5 * (static_cast<double>(D) * kLog2Pi + squares);
    }

    const double ratio = Fa / Fb;
    const std::vector<double> ones(t, 1.0);
    std::vector<double> N(s), invL(s * d), alpha(s * d), c(s), logp(t * s);
    const int Ti = static_cast<int>(T), Si = static_cast<int>(S), Di = static_cast<int>(D);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        if (t > 0) {
            cblas_dgemv(CblasRowMajor, CblasTrans, Ti, Si, 1.0, gamma.data(), Si, ones.data(), 1, 0.0,
                        N.data(), 1);
            cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, Si, Di, Ti, 1.0, gamma.data(), Si,
                        rho.data(), Di, 0.0, alpha.data(), Di);
        } else {
            std::fill(N.begin(), N.end(), 0.0);
            std::fill(alpha.begin(), alpha.end(), 0.0);
        }
        for (std::size_t sp = 0; sp < s; ++sp) {
            double cs = 0;
            for (std::size_t k = 0; k < d; ++k) {
                const double denominator = 1 + ratio * N[sp] * phi[k];
                const double inverse = denominator > 1e-12 ? 1 / denominator : 1e12;
                invL[sp * d + k] = inverse;
                const double a = ratio * inverse * alpha[sp * d + k];
                alpha[sp * d + k] = a;
                cs += (a * a + inverse) * phi[k];
            }
            c[sp] = cs;
        }
        if (t > 0) {
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, Ti, Si, Di, 1.0, rho.data(), Di,
                        alpha.data(), Di, 0.0, logp.data(), Si);
        }
        std::vector<double> lpi(s);
        for (std::size_t sp = 0; sp < s; ++sp)
            lpi[sp] = std::log(std::max(pi[sp], 1e-8));
        double evidence = 0;
        for (std::size_t i = 0; i < t; ++i) {
            double* row = gamma.data() + i * s;
            double highest = -std::numeric_limits<double>::infinity();
            for (std::size_t sp = 0; sp < s; ++sp) {
                row[sp] = Fa * (logp[i * s + sp] - 0.5 * c[sp] + G[i]) + lpi[sp];
                highest = std::max(highest, row[sp]);
            }
            double z = 0;
            for (std::size_t sp = 0; sp < s; ++sp) {
                row[sp] = std::exp(row[sp] - highest);
                z += row[sp];
            }
            if (positiveFinite(z)) {
                for (std::size_t sp = 0; sp < s; ++sp)
                    row[sp] /= z;
                evidence += highest + std::log(z);
            } else {
                uniform(std::span<double>(row, s));
                evidence += highest;
            }
        }
        for (std::size_t sp = 0; sp < s; ++sp) {
            double weight = 0;
            for (std::size_t i = 0; i < t; ++i)
                weight += gamma[i * s + sp];
            pi[sp] = weight;
        }
        normalizeOrUniform(pi);
        double logInvL = 0, sumInvL = 0, sumAlpha = 0;
        for (std::size_t k = 0; k < s * d; ++k) {
            logInvL += std::log(invL[k]);
            sumInvL += invL[k];
            sumAlpha += alpha[k] * alpha[k];
        }
        const double elbo = evidence + (Fb / 2) * (logInvL - sumInvL - sumAlpha +
                                                   static_cast<double>(S) * static_cast<double>(D));
        run.elbos.push_back(elbo);
        if (iteration > 0 && std::fabs(elbo - run.elbos[run.elbos.size() - 2]) < epsilon)
            break;
    }
    run.gamma = std::move(gamma);
    run.pi = std::move(pi);
    return run;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                std::span<const std::int64_t> initialClusters) const {
    VBxOutput output;
    const std::size_t T = rhoFeatures.size();
    if (T == 0)
        return output;
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return output;
    }
    for (const auto& row : rhoFeatures) {
        if (row.size() < D)
            throw std::invalid_argument("VBx: a feature row is shorter than the first");
    }
    offline_profiling::Interval interval("VBx Clustering Algorithm");
    std::vector<double> phi = pldaTransform_.psi();
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (const auto label : initialClusters)
        ++histogram[label];
    const auto S = std::max<std::size_t>(1, histogram.size());
    std::string counts;
    for (const auto& [label, count] : histogram)
        counts += (counts.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + counts + "]");

    std::vector<double> features(T * D);
    for (std::size_t i = 0; i < T; ++i)
        std::copy_n(rhoFeatures[i].begin(), D, features.begin() + static_cast<std::ptrdiff_t>(i * D));
    std::vector<double> initialGamma(T * S, 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
    } else {
        for (std::size_t j = 0; j < initialClusters.size() && j < T; ++j) {
            const auto label =
                std::clamp<std::int64_t>(initialClusters[j], 0, static_cast<std::int64_t>(S) - 1);
            initialGamma[j * S + static_cast<std::size_t>(label)] = 1;
        }
    }
    Run run;
    try {
        run =
            runVBx(features, static_cast<std::int64_t>(T), static_cast<std::int64_t>(D), phi, initialGamma,
                   static_cast<std::int64_t>(S), config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                   config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0);
    } catch (const std::exception& e) {
        logger_.error("VBx failed to prepare BLAS arguments: " + std::string(e.what()));
        run.gamma = initialGamma;
        run.pi.assign(S, 1.0 / static_cast<double>(S));
        run.elbos.clear();
    }
    std::vector<std::int64_t> hard(T, 0);
    output.gamma.resize(T);
    for (std::size_t i = 0; i < T; ++i) {
        output.gamma[i].assign(run.gamma.begin() + static_cast<std::ptrdiff_t>(i * S),
                               run.gamma.begin() + static_cast<std::ptrdiff_t>((i + 1) * S));
        const auto& row = output.gamma[i];
        hard[i] = std::max_element(row.begin(), row.end()) - row.begin();
    }
    if (run.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [low, high] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger_.debug("VBx mixture weights – min: " + number_text::shortest(*low) +
                      ", max: " + number_text::shortest(*high) + ", count: " + std::to_string(run.pi.size()));
    }
    output.pi = std::move(run.pi);
    output.hardClusters = {std::move(hard)};
    output.numClusters = static_cast<std::int64_t>(S);
    output.elbos = std::move(run.elbos);
    return output;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints)
        return output;
    const auto assigned = output.assignedClusterCount();
    const auto active = output.activeClusterCount();
    const auto outside = [&](std::int64_t count) {
        return count < constraints->minSpeakers || count > constraints->maxSpeakers;
    };
    const std::int64_t count = outside(assigned) ? assigned : active;
    if (!outside(count))
        return output;
    const std::int64_t target =
        count < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    constraintLogger().info("Speaker count " + std::to_string(count) + " outside bounds [" +
                            std::to_string(constraints->minSpeakers) + ", " +
                            std::to_string(constraints->maxSpeakers) + "]; re-clustering to " +
                            std::to_string(target));
    const auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    VBxOutput adjusted = output;
    adjusted.hardClusters = {kmeans.clusters};
    adjusted.centroids = kmeans.centroids;
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = count;
    return adjusted;
}

} // namespace corvenna
