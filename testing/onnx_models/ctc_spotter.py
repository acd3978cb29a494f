"""CTC keyword-spotting model sets (a mel model and an encoder with a CTC head) for the custom-vocabulary
tests, with hand-set graphs so that the audio carries the CTC evidence the tests want.

Every 1280-sample encoder frame of the audio carries, beside the TDT script of samples 0-2:
    3   (column + 1) / 8192, 0 for blank (column 64)
    4   1 - p, the probability of that column (0, as in silence, gives a certain blank)
    5   (runner-up column + 1) / 8192, 0 for blank
    6   the runner-up's probability q
The other 63 columns share what is left, 1 - p - q. Model frame k is encoder frame k (samples 1280k on).

MelSpectrogram: audio [1, 240000] and audio_length (int32 [1]) to melspectrogram_features [1, 80, 1500] (the
first 80 samples of every 160, zero beyond the real length) and mel_length = ceil(length / 160).
AudioEncoder: those two to ctc_head_raw_output [1, 188, 65], the logarithm of the script's probabilities.

Sets: "standard"; "variant" (audio [240000] in float16, mel features [1, 80, 1500, 1], an encoder that
declares input_1 and names its output ctc_head_output in the layout [1, 65, 1, 188]); "f16_audio" ([1, 240000]
float16); "both_heads" (both outputs; the raw one holds the script); and broken sets for the error messages
(no mel features, no head, a head of rank 2, a head that is not finite).
Each set holds vocab.json (64 pieces, blank 64) and a tokenizer.json whose merges spell the test terms.
"""
import json

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, tensor

SAMPLES = 240000
MEL_FRAMES = 1500
FRAMES = 188
COLUMNS = 65  # 64 pieces and the blank
BLANK = 64

MERGES = [
    ("\u2581", "k"), ("u", "b"), ("e", "r"), ("n", "e"), ("t", "e"), ("te", "s"), ("\u2581", "c"),
    ("\u2581", "n"), ("\u2581c", "ub"), ("t", "i"), ("ti", "s"), ("\u2581", "t"), ("h", "e"),
    ("\u2581t", "he"), ("a", "t"), ("\u2581c", "at"), ("\u2581", "s"), ("\u2581s", "at"), ("o", "n"),
    ("\u2581", "on"), ("\u2581", "g"), ("r", "a"), ("ra", "f"), ("a", "n"), ("\u2581", "d"), ("e", "s"),
]
PIECES = ["\u2581"] + [chr(c) for c in range(ord("a"), ord("z") + 1)]
for left, right in MERGES:
    if left + right not in PIECES:
        PIECES.append(left + right)
while len(PIECES) < BLANK:
    PIECES.append(f"\u2581w{len(PIECES)}")
assert len(PIECES) == BLANK


def vocab_json():
    return DataFile(json.dumps({str(i): piece for i, piece in enumerate(PIECES)}, ensure_ascii=False))


def tokenizer_json():
    return DataFile(json.dumps({
        "version": "1.0",
        "added_tokens": [],
        "model": {"type": "BPE", "vocab": {piece: i for i, piece in enumerate(PIECES)},
                  "merges": [f"{left} {right}" for left, right in MERGES]},
    }, ensure_ascii=False))


def _ints(name, values):
    return constant(name, values, INT64)


def mel_model(audio_type=FLOAT, audio_shape=(1, SAMPLES), rank4=False, features_name="melspectrogram_features"):
    nodes = []
    audio = "audio"
    if audio_type != FLOAT:
        nodes.append(node("Cast", ["audio"], ["audio_float"], to=FLOAT))
        audio = "audio_float"
    nodes += [
        node("Reshape", [audio, "frames_shape"], ["frames"]),
        node("Slice", ["frames", "zero", "eighty", "axis2"], ["cut"]),
        node("Transpose", ["cut"], ["mel_raw"], perm=[0, 2, 1]),
        node("Add", ["audio_length", "c159"], ["rounded"]),
        node("Div", ["rounded", "c160"], ["mel_length"]),
        node("Range", ["zero_scalar", "frame_count", "one_scalar"], ["positions"]),
        node("Less", ["positions", "mel_length"], ["valid"]),
        node("Cast", ["valid"], ["valid_float"], to=FLOAT),
        node("Reshape", ["valid_float", "mask_shape"], ["mask"]),
        node("Mul", ["mel_raw", "mask"], ["masked"]),
    ]
    if rank4:
        nodes.append(node("Unsqueeze", ["masked", "axis3"], [features_name]))
    else:
        nodes.append(node("Identity", ["masked"], [features_name]))
    initializers = [
        _ints("frames_shape", [1, -1, 160]), _ints("zero", [0]), _ints("eighty", [80]), _ints("axis2", [2]),
        constant("c159", [159], INT32), constant("c160", [160], INT32), constant("zero_scalar", 0, INT32),
        constant("frame_count", MEL_FRAMES, INT32), constant("one_scalar", 1, INT32),
        _ints("mask_shape", [1, 1, -1]), _ints("axis3", [3]),
    ]
    features_shape = [1, 80, MEL_FRAMES, 1] if rank4 else [1, 80, MEL_FRAMES]
    return model(nodes, [tensor("audio", audio_type, list(audio_shape)), tensor("audio_length", INT32, [1])],
                 [tensor(features_name, FLOAT, features_shape), tensor("mel_length", INT32, [1])], initializers)


def script_logits_nodes(mel):
    """Nodes from the mel features [1, 80, 1500] to `logits` [1, 188, 65]."""
    nodes = [
        node("Pad", [mel, "time_pads"], ["padded"]),
        node("Reshape", ["padded", "grouped_shape"], ["grouped"]),
        node("Slice", ["grouped", "zero", "one", "axis3"], ["first"]),
        node("Reshape", ["first", "frames_shape"], ["channels"]),  # [1, 80, 188]
        node("Transpose", ["channels"], ["by_frame"], perm=[0, 2, 1]),  # [1, 188, 80]
    ]
    for index in (3, 4, 5, 6):
        nodes.append(node("Slice", ["by_frame", f"at{index}", f"at{index + 1}", "axis2"], [f"s{index}"]))
    nodes += [
        # Columns: (round(code) + 64) mod 65 maps code 0 to the blank and code k to column k - 1.
        node("Mul", ["s3", "ids_scale"], ["code_c_float"]),
        node("Round", ["code_c_float"], ["code_c_round"]),
        node("Add", ["code_c_round", "sixty_four"], ["code_c_shift"]),
        node("Mod", ["code_c_shift", "sixty_five"], ["column_c"], fmod=1),
        node("Mul", ["s5", "ids_scale"], ["code_r_float"]),
        node("Round", ["code_r_float"], ["code_r_round"]),
        node("Add", ["code_r_round", "sixty_four"], ["code_r_shift"]),
        node("Mod", ["code_r_shift", "sixty_five"], ["column_r"], fmod=1),
        node("Equal", ["column_c", "columns"], ["is_c"]),
        node("Equal", ["column_r", "columns"], ["is_r"]),
        node("Cast", ["is_c"], ["oh_c"], to=FLOAT),
        node("Cast", ["is_r"], ["oh_r"], to=FLOAT),
        node("Sub", ["one", "s4"], ["p"]),
        node("Sub", ["one", "oh_c"], ["not_c"]),
        node("Mul", ["oh_r", "not_c"], ["only_r"]),
        node("Max", ["oh_c", "oh_r"], ["either"]),
        node("Sub", ["one", "either"], ["neither"]),
        node("Add", ["p", "s6"], ["p_plus_q"]),
        node("Sub", ["one", "p_plus_q"], ["rest_raw"]),
        node("Max", ["rest_raw", "zero_float"], ["rest"]),
        node("Div", ["rest", "others"], ["rest_each"]),
        node("Mul", ["p", "oh_c"], ["part_c"]),
        node("Mul", ["s6", "only_r"], ["part_r"]),
        node("Mul", ["rest_each", "neither"], ["part_rest"]),
        node("Add", ["part_c", "part_r"], ["part_cr"]),
        node("Add", ["part_cr", "part_rest"], ["probabilities"]),
        node("Max", ["probabilities", "floor"], ["floored"]),
        node("Log", ["floored"], ["logits"]),
    ]
    initializers = [
        _ints("time_pads", [0, 0, 0, 0, 0, FRAMES * 8 - MEL_FRAMES]), _ints("grouped_shape", [1, 80, FRAMES, 8]),
        _ints("zero", [0]), _ints("one", [1]), _ints("axis3", [3]), _ints("frames_shape", [1, 80, FRAMES]),
        _ints("axis2", [2]), constant("ids_scale", 8192.0), constant("sixty_four", 64.0),
        constant("sixty_five", 65.0), constant("columns", [float(c) for c in range(COLUMNS)]),
        constant("zero_float", 0.0), constant("others", float(COLUMNS - 2)), constant("floor", 1e-10),
    ] + [_ints(f"at{i}", [i]) for i in range(3, 8)]
    # "one" is both an int64 slice bound and the float 1 of the arithmetic: name the float apart.
    for made in nodes:
        made.input[:] = ["one_float" if (name == "one" and made.op_type in ("Sub",)) else name
                         for name in made.input]
    initializers.append(constant("one_float", 1.0))
    return nodes, initializers


def encoder_model(rank4_mel=False, input_1=False, raw_name="ctc_head_raw_output", rank4_head=False,
                  extra_output=None, head_rank2=False, mel_name="melspectrogram_features", not_finite=False):
    nodes = []
    mel = mel_name
    if rank4_mel:
        nodes.append(node("Squeeze", [mel_name, "squeeze_axis"], ["mel3"]))
        mel = "mel3"
    logits_nodes, initializers = script_logits_nodes(mel)
    nodes += logits_nodes
    if not_finite:
        # Every logit divided by zero: a certain column becomes 0 / 0 (NaN), the others -infinity.
        for made in nodes:
            made.output[:] = ["finite_logits" if name == "logits" else name for name in made.output]
        nodes.append(node("Div", ["finite_logits", "zero_float"], ["logits"]))
    initializers.append(_ints("squeeze_axis", [3]))
    outputs = []
    if head_rank2:
        nodes.append(node("Reshape", ["logits", "flat_shape"], [raw_name]))
        initializers.append(_ints("flat_shape", [FRAMES, COLUMNS]))
        outputs.append(tensor(raw_name, FLOAT, [FRAMES, COLUMNS]))
    elif rank4_head:
        nodes.append(node("Transpose", ["logits"], ["by_column"], perm=[0, 2, 1]))
        nodes.append(node("Unsqueeze", ["by_column", "axis2_only"], [raw_name]))
        initializers.append(_ints("axis2_only", [2]))
        outputs.append(tensor(raw_name, FLOAT, [1, COLUMNS, 1, FRAMES]))
    else:
        nodes.append(node("Identity", ["logits"], [raw_name]))
        outputs.append(tensor(raw_name, FLOAT, [1, FRAMES, COLUMNS]))
    if extra_output:
        # A second head of the same shape holding zeros: it must not be the one read.
        nodes.append(node("Mul", ["logits", "zero_float"], [extra_output]))
        outputs.append(tensor(extra_output, FLOAT, [1, FRAMES, COLUMNS]))
    inputs = [tensor(mel_name, FLOAT, [1, 80, MEL_FRAMES, 1] if rank4_mel else [1, 80, MEL_FRAMES]),
              tensor("mel_length", INT32, [1])]
    if input_1:
        inputs.append(tensor("input_1", FLOAT16, [1, 1, 1, 1]))
    return model(nodes, inputs, outputs, initializers)


def model_set(name, mel, encoder):
    return {
        f"ctc_spotter/{name}/MelSpectrogram.mlmodelc": ModelFolder(mel),
        f"ctc_spotter/{name}/AudioEncoder.mlmodelc": ModelFolder(encoder),
        f"ctc_spotter/{name}/vocab.json": vocab_json(),
        f"ctc_spotter/{name}/tokenizer.json": tokenizer_json(),
    }


@generator("ctc_spotter")
def ctc_spotter():
    sets = {}
    sets.update(model_set("standard", mel_model(), encoder_model()))
    sets.update(model_set("variant", mel_model(FLOAT16, (SAMPLES,), rank4=True),
                          encoder_model(rank4_mel=True, input_1=True, raw_name="ctc_head_output", rank4_head=True)))
    sets.update(model_set("f16_audio", mel_model(FLOAT16), encoder_model()))
    sets.update(model_set("both_heads", mel_model(), encoder_model(extra_output="ctc_head_output")))
    sets.update(model_set("broken_no_features", mel_model(features_name="mel"), encoder_model(mel_name="mel")))
    sets.update(model_set("broken_no_head", mel_model(), encoder_model(raw_name="logits_out")))
    sets.update(model_set("broken_head_rank", mel_model(), encoder_model(head_rank2=True)))
    sets.update(model_set("broken_not_finite", mel_model(), encoder_model(not_finite=True)))
    return sets
