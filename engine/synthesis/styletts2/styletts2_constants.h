#pragma once

#include <array>

namespace corvenna {

// The StyleTTS2 engine's fixed numbers.
struct StyleTTS2Constants {
    static constexpr int sampleRate = 24000; // Hz, of the output and of the reference audio
    static constexpr int hopSamples = 300;   // samples between acoustic frames
    static constexpr int tailTrimSamples = 50;
    // The largest token count the unbucketed BERT and sampler models serve.
    static constexpr int defaultBertTokens = 57;
    static constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
    // The largest bucket (taken as at least 64) less the leading pad token.
    static constexpr int maxPhonemeChunkChars =
        (bucketTokenSizes.back() < 64 ? 64 : bucketTokenSizes.back()) - 1;

    // The reference mel front end; its filter bank is laid out for 16 kHz although the audio is at 24 kHz.
    static constexpr int melNFFT = 2048;
    static constexpr int melWinLength = 1200;
    static constexpr int melHopLength = 300;
    static constexpr int melNMels = 80;
    static constexpr int melFilterSampleRate = 16000;
    static constexpr float melLogMean = -4.0f;
    static constexpr float melLogStd = 4.0f;
    static constexpr float melLogEpsilon = 1e-5f;

    // The Karras diffusion schedule.
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rhoSchedule = 9.0;
    static constexpr int diffusionSteps = 5;

    // Weights of the predicted acoustic and prosodic style halves against the reference's.
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr int styleDim = 256;
    static constexpr int refSplit = 128; // where a style vector's prosodic half begins
    static constexpr bool applyHifiganAsrShift = true;
};

} // namespace corvenna
