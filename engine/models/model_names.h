#pragma once

#include "engine/models/canary_precision.h"
#include "engine/models/local_vqe_variant.h"
#include "engine/models/model_name_set.h"
#include "engine/models/parakeet_encoder_precision.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/models/unified_encoder_precision.h"
#include "platform/enum_names.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

struct SortformerConfig;

// The names of the files inside the model repositories. A compiled model is a folder "<base>.mlmodelc"; a
// name is a path relative to the repository's folder (its sub-folder when it has one) and, identically, to
// the local cache folder. Required sets hold one entry per compiled model or plain data folder.
namespace ModelNames {

namespace KestrovaForms {
inline constexpr std::string_view model = "kestrova_forms_fp16_options32";
inline constexpr std::string_view modelFile = "kestrova_forms_fp16_options32.mlmodelc";
ModelNameSet requiredModels();
} // namespace KestrovaForms

namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
ModelNameSet requiredModels();
} // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
ModelNameSet requiredModels();
} // namespace FsmnVad

namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
ModelNameSet requiredModels();
} // namespace CampPlus

// The batch recogniser.
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
ModelNameSet requiredModels();
// The fused small model has no separate encoder file.
ModelNameSet requiredModelsFused();
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string_view vocabulary(Repo repo);
} // namespace ASR

// The Japanese TDT recogniser.
namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
ModelNameSet requiredModels();
} // namespace TDTJa

// The keyword-spotting CTC models; the vocabulary is fetched apart from the required set.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
ModelNameSet requiredModels();
} // namespace CTC

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
ModelNameSet requiredModels(CanaryPrecision precision);
} // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile =
    "cohere_decoder_cache_external_v2.mlmodelc";
ModelNameSet requiredModels();
ModelNameSet requiredModelsLegacy();
} // namespace CohereTranscribe

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
ModelNameSet requiredModels();
// "int8" and "fp32" choose those encoders; anything else, or none, the plain one.
ModelNameSet requiredModels(std::optional<std::string_view> precision);
} // namespace SenseVoice

// Both precisions are fetched; the vocabulary is not in the set.
namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
ModelNameSet requiredModels();
} // namespace ParaformerZh

// The end-of-utterance streaming recogniser.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
ModelNameSet requiredModels();
} // namespace ParakeetEOU

// The English Nemotron streaming recogniser.
namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
ModelNameSet requiredModels();
} // namespace NemotronStreaming

// The multilingual Nemotron streaming recogniser; its required set is the mapping's.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
} // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File =
    "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
// The context suffix of the shipped streaming encoders.
inline constexpr std::string_view shippedContextSuffix = "70_13_13";
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// The decoder, joint, vocabulary and metadata; a variant that begins with "offline" adds the offline encoder
// (the fp16 one when it ends with "fp16"). A streaming encoder is never in the set.
ModelNameSet requiredModels(std::optional<std::string_view> variant);
} // namespace ParakeetUnified

// The chunked diarizer.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
ModelNameSet requiredModels();
} // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
ModelNameSet requiredModels();
} // namespace OfflineDiarizer

// The Nemotron-3 diarizer.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
// The marker in the cache folder that names the weights version the cached copy belongs to.
inline constexpr std::string_view weightsVersionFile = ".corvenna-nemotron3-weights";
ModelNameSet requiredAssets();
} // namespace Nemotron3

namespace Sortformer {

enum class ModelPrecision { fp16, palettized };
inline constexpr std::array<ModelPrecision, 2> kAllModelPrecisions{ModelPrecision::fp16,
                                                                   ModelPrecision::palettized};
// "v3/fp16", "v3/palettized"
std::string_view subdirectory(ModelPrecision precision);

enum class Variant {
    fastV2,
    fastV2_1,
    balancedV2,
    balancedV2_1,
    highContextV2,
    highContextV2_1,
    efficientV2_1
};
inline constexpr std::array<Variant, 7> kAllVariants{
    Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,   Variant::balancedV2_1,
    Variant::highContextV2, Variant::highContextV2_1, Variant::efficientV2_1};

// "Sortformer_v2", "SortformerNvidiaLow_v2.1", ...
std::string_view name(Variant variant);
// The precision's sub-directory, "/", the name and ".mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// A copy of the configuration preset of the same name.
SortformerConfig defaultConfiguration(Variant variant);
// Same frames per chunk with context (times the subsampling factor), same FIFO and speaker-cache lengths as
// the variant's preset; precision and the other fields play no part.
bool isCompatible(Variant variant, const SortformerConfig& configuration);

inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// No value when the configuration names no model variant.
std::optional<std::string> bundle(const SortformerConfig& configuration);
std::string offlineBundle(ModelPrecision precision);
// The seven variants' fp16 bundles; the palettized ones are never required.
ModelNameSet requiredModels();

} // namespace Sortformer

namespace LSEEND {

enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> kAllVariants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                     Variant::dihard3};

enum class StepSize : int { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> kAllStepSizes{
    StepSize::step100ms, StepSize::step200ms, StepSize::step300ms, StepSize::step400ms, StepSize::step500ms};
// 1 to 5; no value otherwise.
std::optional<StepSize> stepSizeFromRawValue(int rawValue);
// "100ms" ... "500ms"
std::string_view description(StepSize step);

// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"
std::string_view description(Variant variant);
std::string_view name(Variant variant);
Repo repo(Variant variant);
// "ls_eend_ch_300ms"
std::string name(Variant variant, StepSize step);
// "300ms/ls_eend_ch_300ms.mlmodelc"
std::string fileName(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
std::vector<std::string> defaultBundle();
std::vector<std::string> bundle(Variant variant, StepSize step);
// All twenty files of all variants and steps.
ModelNameSet requiredModels();

} // namespace LSEEND

// Voice enhancement.
namespace LocalVQE {
// "v1.3-16ms"
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// "localvqe-v1.2-1.3M-256ms.mlmodelc"
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
ModelNameSet allModels();
// The one file whose variant key equals the text exactly; all four files otherwise.
ModelNameSet requiredModels(std::optional<std::string_view> variant);
} // namespace LocalVQE

// The files a complete local copy of the repository must hold for this variant. Variant texts are compared
// exactly and case-sensitively; an unknown one gives the repository's default set.
ModelNameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

} // namespace ModelNames
} // namespace corvenna

template <> struct platform::EnumNames<corvenna::ModelNames::Sortformer::ModelPrecision> {
    using P = corvenna::ModelNames::Sortformer::ModelPrecision;
    static constexpr std::array<std::pair<P, std::string_view>, 2> names{{
        {P::fp16, "fp16"},
        {P::palettized, "palettized"},
    }};
};
