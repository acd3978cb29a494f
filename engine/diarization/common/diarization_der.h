#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvenna {

// One speaker's stretch of a timeline, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    friend auto operator<=>(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0;                             // a fraction: 0.12 means 12 %
    double confusion = 0;                       // seconds of reference speech given to the wrong speaker
    double falseAlarm = 0;                      // seconds of hypothesis speech beyond the reference speech
    double miss = 0;                            // seconds of reference speech the hypothesis lacks
    double totalRefSpeech = 0;                  // seconds, once per active reference speaker
    std::map<std::string, std::string> mapping; // hypothesis speaker to the reference speaker it matched
};

// The diarization error rate of a hypothesis against a reference, on a fixed frame grid, with hypothesis
// speakers matched one to one to reference speakers by the largest total overlap.
struct DiarizationDER {
    // frameStep: seconds per frame, above 0; collar: the total width in seconds left unscored around every
    // reference boundary, at least 0. Throws std::invalid_argument for any other step or collar, before any
    // work.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref,
                             const std::vector<DERSpeakerSegment>& hyp, double frameStep, double collar);
};

} // namespace corvenna
