#pragma once

#include "engine/diarization/offline/offline_diarizer_config.h"
#include "engine/diarization/offline/plda_transform.h"
#include "engine/diarization/offline/speaker_count_constraints.h"
#include "engine/diarization/offline/vbx_output.h"
#include "engine/foundation/app_logger.h"

#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// Variational-Bayes refinement of a warm-start clustering over PLDA rho features: speakers with zero mean,
// diagonal across-speaker covariance psi (phi) and identity within-speaker covariance. Redundant speakers'
// weights shrink towards zero.
class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform);

    struct Run {
        std::vector<double> gamma; // frames × speakers, row after row
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // Never throws for what the clustering stage passes: empty input gives the empty output, a psi of another
    // length falls back to ones, and a failed inner run falls back to the warm start. Rows must all be at
    // least as long as the first (std::invalid_argument otherwise).
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     std::span<const std::int64_t> initialClusters) const;

    // The inner iteration over flat row-major matrices (features T × D, initialGamma T × S). Throws
    // ASRError processingFailed when T, S or D does not fit 32 bits, the BLAS argument type.
    static Run runVBx(std::span<const double> features, std::int64_t frameCount, std::int64_t dimension,
                      std::span<const double> phi, std::span<const double> initialGamma,
                      std::int64_t speakerCount, std::int64_t maxIterations, double epsilon, double Fa,
                      double Fb, double initSmoothing);

    // Re-clusters with seeded k-means (10 runs, 100 iterations, seed 0) when the speaker count breaks the
    // bounds; no constraints, or a count within them, answers the output unchanged.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    OfflineDiarizerConfig config_;
    PLDATransform pldaTransform_;
    AppLogger logger_;
};

} // namespace corvenna
