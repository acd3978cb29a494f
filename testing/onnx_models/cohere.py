"""The Cohere recogniser's model set, with hand-set graphs that check how the decoding loop drives them.

cohere/ holds the three files a repository folder holds:
  cohere_encoder.mlmodelc: input_features [1, 128, 3500], feature_length [1] (int32) → hidden_states
      [1, 438, 4]: frame f carries the token 20 + f (channel 0) and marks it as token number f + 1 (channel 1);
      channels 2-3 are mel bins 0-1 of mel frame 8f; feature_length is added times 0.
  cohere_decoder_cache_external_v2.mlmodelc: 16-bit float caches and masks, a static self-attention mask
      [1, 1, 1, 108], 32-bit float logits [1, 256].
  cohere_decoder_cache_external.mlmodelc (v1): 32-bit float caches and masks, a growing self-attention mask
      [1, 1, 1, step + 1], 16-bit float logits.
  vocab.json: control pieces for ids 0-16, "▁w<id>" for 17-511.
Both decoders take input_id, position_id [1, 1] (int32), encoder_hidden_states [1, S, 4], cross_attention_mask
[1, 1, 1, S] and k_cache_0…7, v_cache_0…7 [1, 8, 108, 128], and write row position_id of every cache: channel
0 the layer's marker (layer + 1), channel 1 the fed id. A step chooses (logits 2 − |i − t|) the token t
(channel 0) of the frame that channel 1 marks as token number position_id − 8, plus 100 when cache row 4 holds
French's id 69, and the end token 3 instead when no frame open to cross-attention carries that mark, when fewer or more rows than position_id are written in
some cache before the step, when the self-attention mask does not open exactly positions 0…position_id, or (v1)
when it is not position_id + 1 wide.
cohere_plain_decoder/ holds a v2 decoder without caches (input_id → logits).

cohere_tones/cohere_encoder.mlmodelc reads the tone script of testing/streaming_tone_script.h from the
recogniser's per-bin normalised log-mel: every 80-ms encoder frame (mel frames 2-5 of its 8) whose loudest
group of 4 bands leads the groups' mean by more than 10 carries code g as the token g + 100; the first frame of
each run of one code (a held tone is one token) is marked with the token's number in the window. The last of
the 438 frames (past 3496 mel frames) is never a token.

cohere_real_width (on request, for benchmarks): the tone-script encoder and a v2 decoder with 16,384 logits that
adds a random 1024 → 16,384 layer at 1e-7 to them, as the real output layer's work.
"""
import json

import numpy as np

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, random_constant, tensor
from onnx_models.streaming_asr import script_encoder_nodes

MEL = 128
MEL_FRAMES = 3500
FRAMES = 438
WIDTH = 4
LAYERS = 8
HEADS = 8
POSITIONS = 108
HEAD_DIM = 128
VOCAB = 256
REAL_VOCAB = 16384
FIRST_TOKEN = 20
FRENCH = 69
FRENCH_SHIFT = 100
TONE_TOKEN_BASE = 100
TONE_BLANK = -1.0
TONE_FRAMES = MEL_FRAMES // 8  # 437 whole encoder frames


def _ints(name, values):
    return constant(name, values, INT64)


def encoder():
    nodes = [
        node("Slice", ["input_features", "f_start", "f_end", "f_axes", "f_steps"], ["sampled"]),
        node("Transpose", ["sampled"], ["frames"], perm=[0, 2, 1]),
        node("Concat", ["tokens", "ranks", "frames"], ["joined"], axis=2),
        node("Cast", ["feature_length"], ["length"], to=FLOAT),
        node("Mul", ["length", "zero"], ["nothing"]),
        node("Add", ["joined", "nothing"], ["hidden_states"]),
    ]
    tokens = np.arange(FIRST_TOKEN, FIRST_TOKEN + FRAMES, dtype=np.float32).reshape(1, FRAMES, 1)
    ranks = np.arange(1, FRAMES + 1, dtype=np.float32).reshape(1, FRAMES, 1)
    initializers = [
        _ints("f_start", [0, 0]), _ints("f_end", [WIDTH - 2, MEL_FRAMES]), _ints("f_axes", [1, 2]),
        _ints("f_steps", [1, 8]), constant("tokens", tokens), constant("ranks", ranks), constant("zero", [0.0]),
    ]
    return model(nodes, [tensor("input_features", FLOAT, [1, MEL, MEL_FRAMES]), tensor("feature_length", INT32, [1])],
                 [tensor("hidden_states", FLOAT, [1, FRAMES, WIDTH])], initializers, name="cohere_encoder")


def decoder(cache_type, static_mask, logits_type, vocab=VOCAB, random=False):
    cache_shape = [1, HEADS, POSITIONS, HEAD_DIM]
    nodes = [
        node("Reshape", ["position_id", "flat"], ["position32"]),
        node("Cast", ["position32"], ["position"], to=INT64),
        node("Cast", ["position32"], ["position_f"], to=FLOAT),
        node("Equal", ["rows", "position"], ["row_hit"]),
        node("Cast", ["row_hit"], ["row_hit_t"], to=cache_type),
        node("Reshape", ["row_hit_t", "row_shape"], ["row"]),
        node("Reshape", ["input_id", "flat"], ["id32"]),
        node("Cast", ["id32"], ["id_t"], to=cache_type),
        node("Mul", ["channel1", "id_t"], ["id_row"]),
    ]
    initializers = [
        _ints("flat", [1]), _ints("rows", np.arange(POSITIONS)), _ints("row_shape", [1, 1, POSITIONS, 1]),
        constant("channel1", np.eye(1, HEAD_DIM, 1).reshape(1, 1, 1, HEAD_DIM), cache_type),
        _ints("c_start", [0, 0, 0, 0]), _ints("c_end", [1, 1, POSITIONS, 1]), _ints("c_axes", [0, 1, 2, 3]),
        constant("zero_t", 0.0, cache_type),
    ]
    counts = []
    for layer in range(LAYERS):
        initializers.append(constant(f"marker{layer}", np.eye(1, HEAD_DIM, 0).reshape(1, 1, 1, HEAD_DIM) *
                                     (layer + 1), cache_type))
        nodes += [
            node("Add", [f"marker{layer}", "id_row"], [f"values{layer}"]),
            node("Mul", ["row", f"values{layer}"], [f"delta{layer}"]),
        ]
        for kind in ("k", "v"):
            name = f"{kind}_cache_{layer}"
            nodes += [
                node("Add", [name, f"delta{layer}"], [f"{name}_out"]),
                node("Slice", [name, "c_start", "c_end", "c_axes"], [f"{name}_column"]),
                node("Equal", [f"{name}_column", "zero_t"], [f"{name}_empty"]),
                node("Not", [f"{name}_empty"], [f"{name}_filled"]),
                node("Cast", [f"{name}_filled"], [f"{name}_filled_f"], to=FLOAT),
                node("ReduceSum", [f"{name}_filled_f"], [f"{name}_count4"], keepdims=1),
                node("Reshape", [f"{name}_count4", "flat"], [f"{name}_count"]),
            ]
            counts.append(f"{name}_count")
    nodes += [
        node("Concat", counts, ["counts"], axis=0),
        node("ReduceMin", ["counts"], ["written"], axes=[0], keepdims=1),
        node("Equal", ["written", "position_f"], ["rows_ok"]),
        # The self-attention mask opens positions 0…position and blocks the rest.
        node("Cast", ["attention_mask"], ["self_mask"], to=FLOAT),
        node("Equal", ["self_mask", "zero_f"], ["self_open"]),
        node("Cast", ["self_open"], ["self_open_f"], to=FLOAT),
        node("ReduceSum", ["self_open_f"], ["open_count"], keepdims=0),
        node("Equal", ["self_mask", "blocked"], ["self_blocked"]),
        node("Cast", ["self_blocked"], ["self_blocked_f"], to=FLOAT),
        node("ReduceSum", ["self_blocked_f"], ["blocked_count"], keepdims=0),
        node("Add", ["position_f", "one_f"], ["wanted_open"]),
        node("Equal", ["open_count", "wanted_open"], ["open_ok"]),
        node("Add", ["open_count", "blocked_count"], ["mask_values"]),
        node("Shape", ["attention_mask"], ["mask_shape"]),
        node("Gather", ["mask_shape", "three"], ["mask_width"]),
        node("Cast", ["mask_width"], ["mask_width_f"], to=FLOAT),
        node("Equal", ["mask_values", "mask_width_f"], ["values_ok"]),
        # The frame marked with the token number this position asks for, among those open to cross-attention.
        node("Sub", ["position_f", "eight"], ["wanted_rank"]),
        node("Cast", ["encoder_hidden_states"], ["hidden_f"], to=FLOAT),
        node("Slice", ["hidden_f", "t_start", "t_end", "t_axes"], ["token_column"]),
        node("Reshape", ["token_column", "frames_shape"], ["frame_tokens"]),
        node("Slice", ["hidden_f", "r_start", "r_end", "t_axes"], ["rank_column"]),
        node("Reshape", ["rank_column", "frames_shape"], ["frame_ranks"]),
        node("Equal", ["frame_ranks", "wanted_rank"], ["rank_hit"]),
        node("Cast", ["cross_attention_mask"], ["cross_mask"], to=FLOAT),
        node("Reshape", ["cross_mask", "frames_shape"], ["cross_row"]),
        node("Equal", ["cross_row", "zero_f"], ["cross_open"]),
        node("And", ["rank_hit", "cross_open"], ["hit"]),
        node("Where", ["hit", "frame_tokens", "minus_one"], ["candidates"]),
        node("ReduceMax", ["candidates"], ["found_token"], keepdims=1),
        node("Reshape", ["found_token", "flat"], ["frame_token"]),
        node("Greater", ["frame_token", "minus_one"], ["cross_ok"]),
        # The language fed at position 4.
        node("Slice", ["k_cache_0", "l_start", "l_end", "c_axes"], ["language_cell"]),
        node("Cast", ["language_cell"], ["language_f"], to=FLOAT),
        node("Reshape", ["language_f", "flat"], ["language"]),
        node("Equal", ["language", "french"], ["is_french"]),
        node("Cast", ["is_french"], ["is_french_f"], to=FLOAT),
        node("Mul", ["is_french_f", "shift"], ["language_shift"]),
        node("Add", ["frame_token", "language_shift"], ["shifted_token"]),
        node("And", ["rows_ok", "open_ok"], ["ok1"]),
        node("And", ["ok1", "values_ok"], ["ok2"]),
        node("And", ["ok2", "cross_ok"], ["ok3"]),
        node("Equal", ["mask_width_f", "wanted_open" if not static_mask else "mask_width_f"], ["width_ok"]),
        node("And", ["ok3", "width_ok"], ["ok"]),
        node("Where", ["ok", "shifted_token", "end_token"], ["token"]),
        node("Sub", ["vocabulary", "token"], ["distance"]),
        node("Abs", ["distance"], ["far"]),
        node("Sub", ["two", "far"], ["exact" if random else "scores"]),
        node("Reshape", ["scores", "logits_shape"], ["logits_f"]),
        node("Cast", ["logits_f"], ["logits"], to=logits_type),
    ]
    initializers += [
        constant("zero_f", 0.0), constant("one_f", 1.0), constant("two", 2.0), constant("blocked", -10000.0),
        constant("end_token", [3.0]), constant("french", float(FRENCH)), constant("shift", float(FRENCH_SHIFT)),
        _ints("three", 3),
        _ints("t_start", [0]), _ints("t_end", [1]), _ints("t_axes", [2]), _ints("r_start", [1]),
        _ints("r_end", [2]), _ints("frames_shape", [-1]), constant("eight", 8.0), constant("minus_one", -1.0),
        _ints("l_start", [0, 0, 4, 1]), _ints("l_end", [1, 1, 5, 2]),
        constant("vocabulary", np.arange(vocab, dtype=np.float32)), _ints("logits_shape", [1, vocab]),
    ]
    if random:
        # Row 0 of every head of the first layer's keys, [1, 1024], through a random 1024 → vocab layer.
        at = next(i for i, made in enumerate(nodes) if made.output[0] == "logits_f")
        nodes[at:at] = [
            node("Slice", ["k_cache_0", "h_start", "h_end", "h_axes"], ["first_rows"]),
            node("Cast", ["first_rows"], ["first_rows_f"], to=FLOAT),
            node("Reshape", ["first_rows_f", "hidden_shape"], ["hidden"]),
            node("MatMul", ["hidden", "random_weights"], ["random_raw"]),
            node("Mul", ["random_raw", "random_scale"], ["perturbation"]),
            node("Reshape", ["perturbation", "frames_shape"], ["perturbation_row"]),
            node("Add", ["exact", "perturbation_row"], ["scores"]),
        ]
        initializers += [
            _ints("h_start", [0]), _ints("h_end", [1]), _ints("h_axes", [2]),
            _ints("hidden_shape", [1, HEADS * HEAD_DIM]),
            random_constant("random_weights", [HEADS * HEAD_DIM, vocab], 17), constant("random_scale", 1e-7),
        ]
    mask_width = POSITIONS if static_mask else "steps"
    inputs = [
        tensor("input_id", INT32, [1, 1]), tensor("position_id", INT32, [1, 1]),
        tensor("encoder_hidden_states", FLOAT, [1, "frames", WIDTH]),
        tensor("cross_attention_mask", cache_type, [1, 1, 1, "frames"]),
        tensor("attention_mask", cache_type, [1, 1, 1, mask_width]),
    ]
    outputs = [tensor("logits", logits_type, [1, vocab])]
    for layer in range(LAYERS):
        inputs += [tensor(f"k_cache_{layer}", cache_type, cache_shape), tensor(f"v_cache_{layer}", cache_type, cache_shape)]
        outputs += [tensor(f"k_cache_{layer}_out", cache_type, cache_shape),
                    tensor(f"v_cache_{layer}_out", cache_type, cache_shape)]
    return model(nodes, inputs, outputs, initializers, name="cohere_decoder")


def tone_encoder():
    nodes, initializers = script_encoder_nodes(TONE_FRAMES, 0, 8, (2, 6), TONE_BLANK, 1, output="decided_row",
                                               margin=10.0)
    nodes = [node("Identity", ["input_features"], ["mel_in"])] + nodes + [
        node("Reshape", ["decided_row", "frames_shape"], ["codes"]),
        node("Add", ["codes", "token_base"], ["based"]),
        node("Equal", ["codes", "blank_code"], ["silent"]),
        node("Where", ["silent", "blank_code", "based"], ["tokens"]),
        # The first frame of each run of one code.
        node("Slice", ["tokens", "p_start", "p_end", "p_axis"], ["before_last"]),
        node("Concat", ["blank_first", "before_last"], ["previous"], axis=0),
        node("Equal", ["tokens", "previous"], ["held"]),
        node("Or", ["held", "silent"], ["not_first"]),
        node("Not", ["not_first"], ["first"]),
        node("Cast", ["first"], ["first_f"], to=FLOAT),
        node("CumSum", ["first_f", "p_axis"], ["numbers"]),
        node("Mul", ["numbers", "first_f"], ["marks"]),
        node("Concat", ["tokens", "blank_first"], ["all_tokens"], axis=0),
        node("Concat", ["marks", "zero_first"], ["all_marks"], axis=0),
        node("Reshape", ["all_tokens", "column_shape"], ["token_column"]),
        node("Reshape", ["all_marks", "column_shape"], ["mark_column"]),
        node("Concat", ["token_column", "mark_column", "empty_columns"], ["joined"], axis=2),
        node("Cast", ["feature_length"], ["length"], to=FLOAT),
        node("Mul", ["length", "zero"], ["nothing"]),
        node("Add", ["joined", "nothing"], ["hidden_states"]),
    ]
    initializers += [
        _ints("frames_shape", [TONE_FRAMES]), constant("token_base", TONE_TOKEN_BASE * 1.0),
        constant("blank_code", TONE_BLANK), _ints("p_start", [0]), _ints("p_end", [TONE_FRAMES - 1]),
        _ints("p_axis", [0]), constant("blank_first", [TONE_BLANK]), constant("zero_first", [0.0]),
        _ints("column_shape", [1, FRAMES, 1]), constant("empty_columns", np.zeros((1, FRAMES, WIDTH - 2), np.float32)),
        constant("zero", [0.0]),
    ]
    return model(nodes, [tensor("input_features", FLOAT, [1, MEL, MEL_FRAMES]), tensor("feature_length", INT32, [1])],
                 [tensor("hidden_states", FLOAT, [1, FRAMES, WIDTH])], initializers, name="cohere_tone_encoder")


def plain_decoder():
    nodes = [node("Cast", ["input_id"], ["id_f"], to=FLOAT), node("Mul", ["id_f", "zeros"], ["logits"])]
    return model(nodes, [tensor("input_id", INT32, [1, 1])], [tensor("logits", FLOAT, [1, VOCAB])],
                 [constant("zeros", np.zeros((1, VOCAB), dtype=np.float32))], name="cohere_plain_decoder")


def vocabulary(size=2 * VOCAB):
    pieces = {"0": "<unk>", "1": "<|nospeech|>", "2": "<pad>", "3": "<|endoftext|>", "4": "<|startoftranscript|>"}
    for i in range(5, 17):
        pieces[str(i)] = f"<|control{i}|>"
    for i in range(17, size):
        pieces[str(i)] = f"\u2581w{i}"
    return DataFile(json.dumps(pieces, ensure_ascii=False))


@generator("cohere")
def cohere():
    return {
        "cohere/cohere_encoder.mlmodelc": ModelFolder(encoder()),
        "cohere/cohere_decoder_cache_external_v2.mlmodelc": ModelFolder(decoder(FLOAT16, True, FLOAT)),
        "cohere/cohere_decoder_cache_external.mlmodelc": ModelFolder(decoder(FLOAT, False, FLOAT16)),
        "cohere/vocab.json": vocabulary(),
        "cohere_plain_decoder/cohere_decoder_cache_external_v2.mlmodelc": ModelFolder(plain_decoder()),
        "cohere_tones/cohere_encoder.mlmodelc": ModelFolder(tone_encoder()),
    }


@generator("cohere_real_width", on_request=True)
def cohere_real_width():
    """The tone-script set with the real vocabulary width: its v2 decoder writes 16,384 logits and adds a random
    1024 → 16,384 layer at 1e-7 of the first layer's key rows to them, as the real output layer's work."""
    folder = "cohere_real_width/"
    return {
        folder + "cohere_encoder.mlmodelc": ModelFolder(tone_encoder()),
        folder + "cohere_decoder_cache_external_v2.mlmodelc":
            ModelFolder(decoder(FLOAT16, True, FLOAT, vocab=REAL_VOCAB, random=True)),
        folder + "vocab.json": vocabulary(REAL_VOCAB),
    }
