"""Tiny Paraformer and SenseVoice sets whose outputs a test script decides exactly.

Audio script: every 960 samples make one 560-wide feature frame (the first 560 samples after the recognisers'
×32768 scaling). Sample 0 of a frame carries a token id (id/32768), sample 1 a firing weight α (α/64); the
other samples are free for noise, which only the timestamp envelope sees.

paraformer-large-zh/ (both precisions, the same graphs):
  ParaformerPreprocessor: waveform [1, N] → features [1, ⌊N/960⌋, 560]
  ParaformerEncoder:      speech [1, B, 560], speech_lengths i32 [1] → enc_out [1, B, 512]; value 0 the id,
                          value 1 the weight α, the rest the scaled samples
  ParaformerCifAlphas:    enc_out → alphas [1, B] (value 1 of each frame)
  ParaformerDecoder:      enc [1, 512, 512], elen, ac [1, 128, 512], tn → logits [1, 128, V] = 2 − |i − ac[k, 0]|
  A token is two frames of α 0.5 carrying its id: their embedding's value 0 is the id.
sensevoice-small-zh/ (three precisions):
  SenseVoicePreprocessor: as above
  SenseVoiceSmall*:       speech, speech_lengths, language i32 [1], textnorm i32 [1] → ctc_logits [1, B + 4, V];
                          rows 0–3 pick the tags LANGUAGE_TAGS[language], NEUTRAL, Speech,
                          TEXTNORM_TAGS[textnorm]; then one row per frame for the frame's id (0: blank);
                          scores 2 − |i − id|. A language or textnorm id beyond the tables fails in the runtime.

paraformer_sense_voice_real_width (on request, for benchmarks): the same sets with the real vocabulary sizes
(8,404 and 25,055 pieces) and a random 560 → 512 layer at 1e-4 (of the unscaled samples) added to the
Paraformer encoder's output and to the SenseVoice frame ids.
"""
import json

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, random_constant, tensor

FRAME = 960
FEATURES = 560
WIDTH = 512

PARAFORMER_VOCABULARY = ["<blank>", "<s>", "</s>", "你", "好", "世", "界", "\u2581ab", "\u2581c", "de@@", "f",
                         "\u2581gh"]
SENSE_VOICE_VOCABULARY = ["<blank>", "<s>", "</s>", "<|zh|>", "<|en|>", "<|yue|>", "<|ja|>", "<|ko|>",
                          "<|nospeech|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>",
                          "\u2581hello", "\u2581world", "你", "好", "<|HAPPY|>"]
# By language id: 0 (automatic) answers English; 3 zh, 4 en, 7 yue, 11 ja, 12 ko, 13 nospeech.
LANGUAGE_TAGS = [4, 8, 8, 3, 4, 8, 8, 5, 8, 8, 8, 6, 7, 8]
# By text-normalisation id: 14 with inverse normalisation, 15 (and the rest) without.
TEXTNORM_TAGS = [12] * 14 + [11, 12]


def unused(inputs):
    """Nodes that turn int32 [1] inputs into a zero float [1] named `zero_out`, so the inputs are used."""
    nodes, last = [], None
    for index, name in enumerate(inputs):
        nodes.append(node("Cast", [name], [f"{name}_float"], to=FLOAT))
        nodes.append(node("Mul", [f"{name}_float", "zero_float"], [f"{name}_zero"]))
        if last is None:
            last = f"{name}_zero"
        else:
            nodes.append(node("Add", [last, f"{name}_zero"], [f"zero_sum_{index}"]))
            last = f"zero_sum_{index}"
    nodes.append(node("Identity", [last], ["zero_out"]))
    return nodes


def preprocessor():
    nodes = [
        node("Shape", ["waveform"], ["waveform_shape"]),
        node("Gather", ["waveform_shape", "sample_axis"], ["sample_count"]),
        node("Div", ["sample_count", "frame"], ["frame_count"]),
        node("Mul", ["frame_count", "frame"], ["used_samples"]),
        node("Slice", ["waveform", "zero", "used_samples", "sample_axis"], ["used"]),
        node("Concat", ["one", "frame_count", "frame"], ["framed_shape"], axis=0),
        node("Reshape", ["used", "framed_shape"], ["framed"], allowzero=1),
        node("Slice", ["framed", "zero", "feature_count", "feature_axis"], ["features"]),
    ]
    initializers = [constant("sample_axis", [1], INT64), constant("frame", [FRAME], INT64),
                    constant("zero", [0], INT64), constant("one", [1], INT64),
                    constant("feature_count", [FEATURES], INT64), constant("feature_axis", [2], INT64)]
    return model(nodes, [tensor("waveform", FLOAT, [1, "samples"])],
                 [tensor("features", FLOAT, [1, "frames", FEATURES])], initializers)


def random_layer(source, target, width, seed):
    """Nodes adding 1e-4 × (source / 32768) · W (W random, 560 × width) to nothing: the sum is `target`."""
    return [
        node("MatMul", [source, "random_weights"], ["random_raw"]),
        node("Mul", ["random_raw", "random_scale"], [target]),
    ], [random_constant("random_weights", [FEATURES, width], seed), constant("random_scale", 1e-4 / 32768.0)]


def paraformer_encoder(random=False):
    scale = [1.0] * WIDTH
    scale[1] = 1.0 / 512.0
    nodes = unused(["speech_lengths"]) + [
        node("Slice", ["speech", "zero", "width", "feature_axis"], ["kept"]),
        node("Mul", ["kept", "scale"], ["scaled"]),
        node("Add", ["scaled", "zero_out"], ["enc_out" if not random else "exact"]),
    ]
    initializers = [constant("zero", [0], INT64), constant("width", [WIDTH], INT64),
                    constant("feature_axis", [2], INT64), constant("scale", scale), constant("zero_float", 0.0)]
    if random:
        layer_nodes, layer_constants = random_layer("speech", "perturbation", WIDTH, 11)
        nodes += layer_nodes + [node("Add", ["exact", "perturbation"], ["enc_out"])]
        initializers += layer_constants
    return model(nodes, [tensor("speech", FLOAT, [1, "bucket", FEATURES]), tensor("speech_lengths", INT32, [1])],
                 [tensor("enc_out", FLOAT, [1, "bucket", WIDTH])], initializers)


def cif_alphas():
    nodes = [
        node("Slice", ["enc_out", "one", "two", "feature_axis"], ["column"]),
        node("Squeeze", ["column", "feature_axis"], ["alphas"]),
    ]
    initializers = [constant("one", [1], INT64), constant("two", [2], INT64), constant("feature_axis", [2], INT64)]
    return model(nodes, [tensor("enc_out", FLOAT, [1, "bucket", WIDTH])], [tensor("alphas", FLOAT, [1, "bucket"])],
                 initializers)


def scores(ids_name, vocabulary_size):
    """Nodes turning ids [1, P, 1] into `logits` [1, P, V] = 2 − |i − id|."""
    return [
        node("Sub", ["vocabulary_ids", ids_name], ["distance"]),
        node("Abs", ["distance"], ["absolute"]),
        node("Sub", ["two_float", "absolute"], ["raw_scores"]),
    ], [constant("vocabulary_ids", list(range(vocabulary_size))), constant("two_float", 2.0)]


def paraformer_decoder(size=len(PARAFORMER_VOCABULARY)):
    score_nodes, score_constants = scores("token_ids", size)
    nodes = unused(["elen", "tn"]) + [
        node("ReduceSum", ["enc"], ["enc_sum"], keepdims=0),
        node("Mul", ["enc_sum", "zero_float"], ["enc_zero"]),
        node("Add", ["zero_out", "enc_zero"], ["all_zero"]),
        node("Slice", ["ac", "zero", "one", "feature_axis"], ["token_ids"]),
    ] + score_nodes + [node("Add", ["raw_scores", "all_zero"], ["logits"])]
    initializers = [constant("zero", [0], INT64), constant("one", [1], INT64), constant("feature_axis", [2], INT64),
                    constant("zero_float", 0.0)] + score_constants
    return model(nodes, [tensor("enc", FLOAT, [1, 512, WIDTH]), tensor("elen", INT32, [1]),
                         tensor("ac", FLOAT, [1, 128, WIDTH]), tensor("tn", INT32, [1])],
                 [tensor("logits", FLOAT, [1, 128, size])], initializers)


def sense_voice_encoder(size=len(SENSE_VOICE_VOCABULARY), random=False):
    score_nodes, score_constants = scores("all_ids", size)
    nodes = unused(["speech_lengths"]) + [
        node("Gather", ["language_tags", "language"], ["language_tag"], axis=0),
        node("Gather", ["textnorm_tags", "textnorm"], ["textnorm_tag"], axis=0),
        node("Concat", ["language_tag", "fixed_tags", "textnorm_tag"], ["tags"], axis=0),
        node("Reshape", ["tags", "tag_shape"], ["tag_ids"]),
        node("Slice", ["speech", "zero", "one", "feature_axis"], ["frame_ids" if not random else "exact_ids"]),
        node("Concat", ["tag_ids", "frame_ids"], ["all_ids"], axis=1),
    ] + score_nodes + [node("Add", ["raw_scores", "zero_out"], ["ctc_logits"])]
    initializers = [constant("language_tags", LANGUAGE_TAGS), constant("textnorm_tags", TEXTNORM_TAGS),
                    constant("fixed_tags", [9, 10]), constant("tag_shape", [1, 4, 1], INT64),
                    constant("zero", [0], INT64), constant("one", [1], INT64), constant("feature_axis", [2], INT64),
                    constant("zero_float", 0.0)] + score_constants
    if random:
        layer_nodes, layer_constants = random_layer("speech", "perturbation", 1, 12)
        at = next(i for i, n in enumerate(nodes) if "all_ids" in n.output)
        nodes[at:at] = layer_nodes + [node("Add", ["exact_ids", "perturbation"], ["frame_ids"])]
        initializers += layer_constants
    return model(nodes, [tensor("speech", FLOAT, [1, "bucket", FEATURES]), tensor("speech_lengths", INT32, [1]),
                         tensor("language", INT32, [1]), tensor("textnorm", INT32, [1])],
                 [tensor("ctc_logits", FLOAT, [1, "positions", size])], initializers)


@generator("paraformer_sense_voice")
def paraformer_sense_voice():
    paraformer = "paraformer-large-zh/"
    sense_voice = "sensevoice-small-zh/"
    return {
        paraformer + "ParaformerPreprocessor.mlmodelc": ModelFolder(preprocessor()),
        paraformer + "ParaformerEncoder.mlmodelc": ModelFolder(paraformer_encoder()),
        paraformer + "ParaformerEncoder_int8.mlmodelc": ModelFolder(paraformer_encoder()),
        paraformer + "ParaformerCifAlphas.mlmodelc": ModelFolder(cif_alphas()),
        paraformer + "ParaformerDecoder.mlmodelc": ModelFolder(paraformer_decoder()),
        paraformer + "ParaformerDecoder_int8.mlmodelc": ModelFolder(paraformer_decoder()),
        paraformer + "vocab.json": DataFile(json.dumps(PARAFORMER_VOCABULARY, ensure_ascii=False)),
        sense_voice + "SenseVoicePreprocessor.mlmodelc": ModelFolder(preprocessor()),
        sense_voice + "SenseVoiceSmall.mlmodelc": ModelFolder(sense_voice_encoder()),
        sense_voice + "SenseVoiceSmall_int8.mlmodelc": ModelFolder(sense_voice_encoder()),
        sense_voice + "SenseVoiceSmall_fp32.mlmodelc": ModelFolder(sense_voice_encoder()),
        sense_voice + "vocab.json": DataFile(json.dumps(
            {str(i): piece for i, piece in enumerate(SENSE_VOICE_VOCABULARY)}, ensure_ascii=False)),
    }


def padded_vocabulary(pieces, size):
    return pieces + [f"t{i}" for i in range(len(pieces), size)]


@generator("paraformer_sense_voice_real_width", on_request=True)
def paraformer_sense_voice_real_width():
    paraformer = "paraformer_sense_voice_real_width/paraformer/"
    sense_voice = "paraformer_sense_voice_real_width/sense_voice/"
    paraformer_pieces = padded_vocabulary(PARAFORMER_VOCABULARY, 8404)
    sense_voice_pieces = padded_vocabulary(SENSE_VOICE_VOCABULARY, 25055)
    return {
        paraformer + "ParaformerPreprocessor.mlmodelc": ModelFolder(preprocessor()),
        paraformer + "ParaformerEncoder.mlmodelc": ModelFolder(paraformer_encoder(random=True)),
        paraformer + "ParaformerCifAlphas.mlmodelc": ModelFolder(cif_alphas()),
        paraformer + "ParaformerDecoder.mlmodelc": ModelFolder(paraformer_decoder(len(paraformer_pieces))),
        paraformer + "vocab.json": DataFile(json.dumps(paraformer_pieces, ensure_ascii=False)),
        sense_voice + "SenseVoicePreprocessor.mlmodelc": ModelFolder(preprocessor()),
        sense_voice + "SenseVoiceSmall.mlmodelc": ModelFolder(
            sense_voice_encoder(len(sense_voice_pieces), random=True)),
        sense_voice + "vocab.json": DataFile(json.dumps(sense_voice_pieces, ensure_ascii=False)),
    }
