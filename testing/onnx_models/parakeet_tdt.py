"""Parakeet TDT model sets for the batch recogniser's tests, with hand-set weights so that the audio carries
the script the models decode.

Every 1280-sample encoder frame of the audio carries, in its first samples:
    0   (token + 1) / 8192, 0 for blank
    1   the token's probability
    2   the duration index / 8
    3-5 top-K alternatives, (token + 1) / 8192 each (0: blank)
    6-8 their probabilities; the top-K logits are 10 x the probabilities (the decision's first)
    9   1 makes the joint decide the last token the prediction network consumed ("echo")
The other samples of a frame are free (the tests put a tone there so that the frame sounds like speech).

The preprocessor cuts the audio into 160-sample mel frames and keeps the first 80 samples of each as its 80
"mel" channels, zeroing frames beyond the real length; the encoder keeps mel frame 8k (the first 10 samples of
audio frame k) as encoder frame k, zero-padded to the encoder width. The decoder's projection holds
(target + 1) / 8192 in all 640 values; its hidden state halves and adds that value, and its cell state counts
the network's runs. The joint reads the frame (and, for an echo, the projection's last value).

Sets, each a folder of compiled-model folders and a vocabulary, named as the recogniser's versions expect:
v3 (also with a time-major encoder), v2, tdtCtc110m (fused front end, width 512, one layer), tdtJa; and broken
sets for the failure tests. The on-request set "parakeet_tdt_real_width" has random weights of the real
widths, for the benchmark.
"""
import json

import numpy as np
from onnx import numpy_helper

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

WIDTH = 640  # prediction network and projection
V3_BLANK, V2_BLANK, JA_BLANK = 8192, 1024, 3072

# Pieces at fixed ids; the tests look them up by text in the vocabulary file.
BASE_PIECES = [
    "\u2581the", "\u2581The", "\u2581THE", "\u2581cat", "\u2581sat", "\u2581on", "\u2581mat", "\u2581a",
    "\u2581dog", "\u2581ran", "\u2581hello", "\u2581Hello", "\u2581HELLO", "\u2581world", "\u2581good",
    "\u2581morning", "\u2581we", "\u2581rock", "\u2581don", "\u2581well", "\u2581known", "\u2581go",
    "\u2581un", "believ", "able", "s", "ing", "ed", "lo", "er", "'", "\u2019", "-", "t",
    "\u2581\u043f\u0440\u0438\u0432\u0435\u0442", "\u2581\u043c\u0438\u0440", "\u0430",
    "\u2581\u03b3\u03b5\u03b9\u03b1", "\u03c3\u03bf\u03c5", "\u2581caf\u00e9", "\u2581na\u00efve",
    "\u2581\u3053\u3093\u306b\u3061\u306f", "\u2581seven", "\u2581eight", "\u2581nine", "\u2581ten",
    "\u2581river", "\u2581stone", "\u2581light", "\u2581house", "\u2581green", "\u2581blue",
]


def vocabulary(size, punctuation_ids):
    """`size` pieces: the base pieces first, ".", "?", "," at the given ids, word-initial fillers elsewhere
    (every fifth a continuation piece)."""
    pieces = {i: piece for i, piece in enumerate(BASE_PIECES)}
    for piece, at in zip([".", "?", ","], punctuation_ids):
        pieces[at] = piece
    for i in range(size):
        if i not in pieces:
            pieces[i] = f"x{i}" if i % 5 == 0 else f"\u2581w{i}"
    return [pieces[i] for i in range(size)]


def vocabulary_file(size, punctuation_ids):
    return DataFile(json.dumps(vocabulary(size, punctuation_ids), ensure_ascii=False))


def _ints(name, values):
    return constant(name, values, INT64)


def preprocessor_nodes(prefix="pre"):
    """audio_signal [1, N], audio_length (int32 [1]) to mel [1, 80, N/160], mel_length = ceil(length / 160);
    mel frames at or beyond mel_length are zero."""
    p = prefix
    nodes = [
        node("Reshape", ["audio_signal", f"{p}_frames_shape"], [f"{p}_frames"]),
        node("Slice", [f"{p}_frames", f"{p}_zero", f"{p}_eighty", f"{p}_axis2"], [f"{p}_cut"]),
        node("Transpose", [f"{p}_cut"], [f"{p}_mel_raw"], perm=[0, 2, 1]),
        node("Add", ["audio_length", f"{p}_159"], [f"{p}_rounded"]),
        node("Div", [f"{p}_rounded", f"{p}_160"], ["mel_length"]),
        node("Shape", [f"{p}_mel_raw"], [f"{p}_shape"]),
        node("Gather", [f"{p}_shape", f"{p}_two"], [f"{p}_time"]),
        node("Range", [f"{p}_zero_scalar", f"{p}_time", f"{p}_one_scalar"], [f"{p}_positions64"]),
        node("Cast", [f"{p}_positions64"], [f"{p}_positions"], to=INT32),
        node("Less", [f"{p}_positions", "mel_length"], [f"{p}_valid"]),
        node("Cast", [f"{p}_valid"], [f"{p}_valid_float"], to=FLOAT),
        node("Reshape", [f"{p}_valid_float", f"{p}_mask_shape"], [f"{p}_mask"]),
        node("Mul", [f"{p}_mel_raw", f"{p}_mask"], ["mel"]),
    ]
    initializers = [
        _ints(f"{p}_frames_shape", [1, -1, 160]), _ints(f"{p}_zero", [0]), _ints(f"{p}_eighty", [80]),
        _ints(f"{p}_axis2", [2]), constant(f"{p}_159", [159], INT32), constant(f"{p}_160", [160], INT32),
        _ints(f"{p}_two", 2), _ints(f"{p}_zero_scalar", 0), _ints(f"{p}_one_scalar", 1),
        _ints(f"{p}_mask_shape", [1, 1, -1]),
    ]
    return nodes, initializers


def encoder_nodes(hidden, time_major=False, prefix="enc"):
    """mel [1, 80, T], mel_length to encoder [1, hidden, ceil(T / 8)] (or [1, frames, hidden]) holding the
    first 10 channels of every 8th mel frame, and encoder_length = ceil(mel_length / 8)."""
    p = prefix
    nodes = [
        node("Shape", ["mel"], [f"{p}_shape"]),
        node("Gather", [f"{p}_shape", f"{p}_two_index"], [f"{p}_time"]),
        node("Mod", [f"{p}_time", f"{p}_eight"], [f"{p}_rest"]),
        node("Sub", [f"{p}_eight", f"{p}_rest"], [f"{p}_missing"]),
        node("Mod", [f"{p}_missing", f"{p}_eight"], [f"{p}_pad"]),
        node("Concat", [f"{p}_pad_prefix", f"{p}_pad"], [f"{p}_pads"], axis=0),
        node("Pad", ["mel", f"{p}_pads"], [f"{p}_padded"]),
        node("Reshape", [f"{p}_padded", f"{p}_grouped_shape"], [f"{p}_grouped"]),
        node("Slice", [f"{p}_grouped", f"{p}_zero", f"{p}_one", f"{p}_axis3"], [f"{p}_first"]),
        node("Slice", [f"{p}_first", f"{p}_zero", f"{p}_ten", f"{p}_axis1"], [f"{p}_script"]),
        node("Reshape", [f"{p}_script", f"{p}_frames_shape"], [f"{p}_frames"]),
        node("Pad", [f"{p}_frames", f"{p}_width_pads"], [f"{p}_wide"]),
        node("Add", ["mel_length", f"{p}_seven"], [f"{p}_rounded"]),
        node("Div", [f"{p}_rounded", f"{p}_eight32"], ["encoder_length"]),
    ]
    if time_major:
        nodes.append(node("Transpose", [f"{p}_wide"], ["encoder"], perm=[0, 2, 1]))
    else:
        nodes.append(node("Identity", [f"{p}_wide"], ["encoder"]))
    initializers = [
        _ints(f"{p}_two_index", [2]), _ints(f"{p}_eight", [8]), _ints(f"{p}_pad_prefix", [0, 0, 0, 0, 0]),
        _ints(f"{p}_grouped_shape", [1, 80, -1, 8]), _ints(f"{p}_zero", [0]), _ints(f"{p}_one", [1]),
        _ints(f"{p}_axis3", [3]), _ints(f"{p}_ten", [10]), _ints(f"{p}_axis1", [1]),
        _ints(f"{p}_frames_shape", [1, 10, -1]), _ints(f"{p}_width_pads", [0, 0, 0, 0, hidden - 10, 0]),
        constant(f"{p}_seven", [7], INT32), constant(f"{p}_eight32", [8], INT32),
    ]
    return nodes, initializers


def encoder_output(hidden, time_major):
    return tensor("encoder", FLOAT, [1, "enc_frames", hidden] if time_major else [1, hidden, "enc_frames"])


def preprocessor_model():
    nodes, initializers = preprocessor_nodes()
    return model(nodes, [tensor("audio_signal", FLOAT, [1, "samples"]), tensor("audio_length", INT32, [1])],
                 [tensor("mel", FLOAT, [1, 80, "frames"]), tensor("mel_length", INT32, [1])], initializers)


def encoder_model(hidden=1024, time_major=False):
    nodes, initializers = encoder_nodes(hidden, time_major)
    return model(nodes, [tensor("mel", FLOAT, [1, 80, "frames"]), tensor("mel_length", INT32, [1])],
                 [encoder_output(hidden, time_major), tensor("encoder_length", INT32, [1])], initializers)


def fused_preprocessor_model(hidden=512):
    pre_nodes, pre_initializers = preprocessor_nodes()
    enc_nodes, enc_initializers = encoder_nodes(hidden)
    return model(pre_nodes + enc_nodes,
                 [tensor("audio_signal", FLOAT, [1, "samples"]), tensor("audio_length", INT32, [1])],
                 [encoder_output(hidden, False), tensor("encoder_length", INT32, [1])],
                 pre_initializers + enc_initializers)


def decoder_model(layers=2, projection_width=WIDTH):
    """The projection is (target + 1) / 8192 everywhere; h_out = h_in / 2 + that value; c_out = c_in + 1."""
    nodes = [
        node("Cast", ["targets"], ["target_float"], to=FLOAT),
        node("Add", ["target_float", "one"], ["shifted"]),
        node("Mul", ["shifted", "scale"], ["scaled"]),
        node("Cast", ["target_length"], ["length_float"], to=FLOAT),
        node("Reshape", ["length_float", "one_one"], ["length_column"]),
        node("Mul", ["scaled", "length_column"], ["value"]),
        node("Mul", ["h_in", "half"], ["h_half"]),
        node("Add", ["h_half", "value"], ["h_out"]),
        node("Add", ["c_in", "one"], ["c_out"]),
        node("Reshape", ["value", "single"], ["value_cell"]),
        node("Expand", ["value_cell", "projection_shape"], ["decoder"]),
    ]
    initializers = [constant("one", 1.0), constant("scale", 1.0 / 8192), constant("half", 0.5),
                    _ints("one_one", [1, 1]), _ints("single", [1, 1, 1]),
                    _ints("projection_shape", [1, projection_width, 1])]
    state = [layers, 1, WIDTH]
    return model(nodes,
                 [tensor("targets", INT32, [1, 1]), tensor("target_length", INT32, [1]),
                  tensor("h_in", FLOAT, state), tensor("c_in", FLOAT, state)],
                 [tensor("decoder", FLOAT, [1, projection_width, 1]), tensor("h_out", FLOAT, state),
                  tensor("c_out", FLOAT, state)], initializers)


def joint_model(blank, hidden=1024, top_k=False, float_token=False):
    """Decides the frame's scripted token (or, for an echo frame, the last consumed one)."""
    nodes = [
        node("Reshape", ["encoder_step", "flat"], ["step"]),
        node("Slice", ["step", "zero", "ten", "axis0"], ["x"]),
        node("Reshape", ["decoder_step", "flat"], ["projection"]),
        node("Slice", ["projection", "last", "end", "axis0"], ["echoed_value"]),
    ]
    initializers = [_ints("flat", [-1]), _ints("zero", [0]), _ints("ten", [10]), _ints("axis0", [0]),
                    _ints("last", [WIDTH - 1]), _ints("end", [WIDTH]), constant("ids_scale", 8192.0),
                    constant("one", 1.0), constant("blank", float(blank)), constant("half", 0.5),
                    constant("eight", 8.0), constant("logit_scale", 10.0), constant("zero_float", 0.0),
                    _ints("cell", [1, 1, 1])]

    def element(index):
        name = f"x{index}"
        if any(name in made.output for made in nodes):
            return name
        nodes.append(node("Slice", ["x", f"at{index}", f"at{index + 1}", "axis0"], [name]))
        for i in (index, index + 1):
            if f"at{i}" not in {init.name for init in initializers}:
                initializers.append(_ints(f"at{i}", [i]))
        return name

    def token_of(value, name):
        """A scripted id (value * 8192, rounded; 0 is blank) as a float token id."""
        nodes.extend([
            node("Mul", [value, "ids_scale"], [f"{name}_scaled"]),
            node("Round", [f"{name}_scaled"], [f"{name}_rounded"]),
            node("Equal", [f"{name}_rounded", "zero_float"], [f"{name}_is_blank"]),
            node("Sub", [f"{name}_rounded", "one"], [f"{name}_id"]),
            node("Where", [f"{name}_is_blank", "blank", f"{name}_id"], [name]),
        ])
        return name

    frame_token = token_of(element(0), "frame_token")
    echo_token = token_of("echoed_value", "echo_token")
    nodes.extend([
        node("Greater", [element(9), "half"], ["echo"]),
        node("Where", ["echo", echo_token, frame_token], ["token"]),
        node("Reshape", ["token", "cell"], ["token_cell"]),
        node("Reshape", [element(1), "cell"], ["token_prob"]),
        node("Mul", [element(2), "eight"], ["duration_scaled"]),
        node("Round", ["duration_scaled"], ["duration_rounded"]),
        node("Cast", ["duration_rounded"], ["duration_int"], to=INT32),
        node("Reshape", ["duration_int", "cell"], ["duration"]),
    ])
    if float_token:
        nodes.append(node("Identity", ["token_cell"], ["token_id"]))
    else:
        nodes.append(node("Cast", ["token_cell"], ["token_id"], to=INT32))
    outputs = [tensor("token_id", FLOAT if float_token else INT32, [1, 1, 1]),
               tensor("token_prob", FLOAT, [1, 1, 1]), tensor("duration", INT32, [1, 1, 1])]
    if top_k:
        alternatives = [token_of(element(3 + j), f"alt{j}") for j in range(3)]
        logits = []
        for index in (1, 6, 7, 8):
            logits.append(f"logit{index}")
            nodes.append(node("Mul", [element(index), "logit_scale"], [f"logit{index}"]))
        initializers.append(_ints("top_k_shape", [1, 1, 1, 4]))
        nodes.extend([
            node("Concat", ["token"] + alternatives, ["ids_float"], axis=0),
            node("Cast", ["ids_float"], ["ids_int"], to=INT32),
            node("Reshape", ["ids_int", "top_k_shape"], ["top_k_ids"]),
            node("Concat", logits, ["logits_flat"], axis=0),
            node("Reshape", ["logits_flat", "top_k_shape"], ["top_k_logits"]),
        ])
        outputs += [tensor("top_k_ids", INT32, [1, 1, 1, 4]), tensor("top_k_logits", FLOAT, [1, 1, 1, 4])]
    return model(nodes, [tensor("encoder_step", FLOAT, [1, hidden, 1]), tensor("decoder_step", FLOAT, [1, WIDTH, 1])],
                 outputs, initializers)


def split_set(name, joint_file, blank, vocab_size, punctuation_ids, decoder_file="Decoder.mlmodelc",
              vocab_file="parakeet_vocab.json", top_k=False, time_major=False, encoder_hidden=1024,
              projection_width=WIDTH, float_token=False):
    return {
        f"{name}/Preprocessor.mlmodelc": ModelFolder(preprocessor_model()),
        f"{name}/Encoder.mlmodelc": ModelFolder(encoder_model(encoder_hidden, time_major)),
        f"{name}/{decoder_file}": ModelFolder(decoder_model(2, projection_width)),
        f"{name}/{joint_file}": ModelFolder(joint_model(blank, 1024, top_k, float_token)),
        f"{name}/{vocab_file}": vocabulary_file(vocab_size, punctuation_ids),
    }


V3_PUNCTUATION = (7883, 7956, 8020)
SMALL_PUNCTUATION = (1000, 1001, 1002)


@generator("parakeet_tdt")
def parakeet_tdt():
    sets = {}
    sets.update(split_set("parakeet_tdt/v3", "JointDecisionv3.mlmodelc", V3_BLANK, 8192, V3_PUNCTUATION, top_k=True))
    sets.update(split_set("parakeet_tdt/v3_time_major", "JointDecisionv3.mlmodelc", V3_BLANK, 8192, V3_PUNCTUATION,
                          top_k=True, time_major=True))
    sets.update(split_set("parakeet_tdt/v2", "JointDecision.mlmodelc", V2_BLANK, 1024, SMALL_PUNCTUATION))
    sets.update(split_set("parakeet_tdt/tdtJa", "Jointerv2.mlmodelc", JA_BLANK, 3072, SMALL_PUNCTUATION,
                          decoder_file="Decoderv2.mlmodelc", vocab_file="vocab.json"))
    sets.update({
        "parakeet_tdt/tdtCtc110m/Preprocessor.mlmodelc": ModelFolder(fused_preprocessor_model(512)),
        "parakeet_tdt/tdtCtc110m/Decoder.mlmodelc": ModelFolder(decoder_model(1)),
        "parakeet_tdt/tdtCtc110m/JointDecision.mlmodelc": ModelFolder(joint_model(V2_BLANK, 512)),
        "parakeet_tdt/tdtCtc110m/parakeet_vocab.json": vocabulary_file(1024, SMALL_PUNCTUATION),
    })
    # Models that do not fit the recogniser: an encoder of the wrong width, a projection of the wrong width,
    # a joint whose token comes as a float.
    sets.update(split_set("parakeet_tdt/broken_encoder_width", "JointDecisionv3.mlmodelc", V3_BLANK, 8192,
                          V3_PUNCTUATION, top_k=True, encoder_hidden=512))
    sets.update(split_set("parakeet_tdt/broken_projection_width", "JointDecisionv3.mlmodelc", V3_BLANK, 8192,
                          V3_PUNCTUATION, top_k=True, projection_width=512))
    sets.update(split_set("parakeet_tdt/broken_token_type", "JointDecisionv3.mlmodelc", V3_BLANK, 8192,
                          V3_PUNCTUATION, top_k=True, float_token=True))
    return sets


def _float(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def _half(name, values):
    """Weights stored in float16 (half the file) and cast to float32 when the session loads."""
    return numpy_helper.from_array(np.asarray(values, dtype=np.float16), name)


@generator("parakeet_tdt_real_width", on_request=True)
def parakeet_tdt_real_width():
    """Random weights at the real widths (a 640-wide two-layer prediction network over 8193 tokens, a joint of
    8198 outputs, a 1024-wide encoder), stored as float16 and computed in float32; blank is favoured so that
    about one frame in four emits a token."""
    pre_nodes = [
        node("Reshape", ["audio_signal", "frames_shape"], ["frames"]),
        node("Cast", ["mel_weights16"], ["mel_weights"], to=FLOAT),
        node("MatMul", ["frames", "mel_weights"], ["projected"]),
        node("Abs", ["projected"], ["magnitude"]),
        node("Add", ["magnitude", "floor"], ["lifted"]),
        node("Log", ["lifted"], ["log_mel"]),
        node("Transpose", ["log_mel"], ["mel"], perm=[0, 2, 1]),
        node("Add", ["audio_length", "c159"], ["rounded"]),
        node("Div", ["rounded", "c160"], ["mel_length"]),
    ]
    pre = model(pre_nodes, [tensor("audio_signal", FLOAT, [1, "samples"]), tensor("audio_length", INT32, [1])],
                [tensor("mel", FLOAT, [1, 80, "frames"]), tensor("mel_length", INT32, [1])],
                [_ints("frames_shape", [1, -1, 160]), _half("mel_weights16", np.random.default_rng(1).normal(0, 0.1, (160, 80))),
                 constant("floor", 1e-3), constant("c159", [159], INT32), constant("c160", [160], INT32)])

    enc_nodes, enc_initializers = [], [_ints("two_index", [2]), _ints("eight", [8]),
                                       _ints("pad_prefix", [0, 0, 0, 0, 0]),
                                       _ints("grouped_shape", [1, 80, -1, 8]), _ints("rows_shape", [1, -1, 640]),
                                       _half("enc_weights16", np.random.default_rng(2).normal(0, 0.05, (640, 1024))),
                                       constant("seven", [7], INT32), constant("eight32", [8], INT32)]
    enc_nodes = [
        node("Shape", ["mel"], ["shape"]), node("Gather", ["shape", "two_index"], ["time"]),
        node("Mod", ["time", "eight"], ["rest"]), node("Sub", ["eight", "rest"], ["missing"]),
        node("Mod", ["missing", "eight"], ["pad"]), node("Concat", ["pad_prefix", "pad"], ["pads"], axis=0),
        node("Pad", ["mel", "pads"], ["padded"]), node("Reshape", ["padded", "grouped_shape"], ["grouped"]),
        node("Transpose", ["grouped"], ["time_first"], perm=[0, 2, 1, 3]),
        node("Reshape", ["time_first", "rows_shape"], ["rows"]),
        node("Cast", ["enc_weights16"], ["enc_weights"], to=FLOAT),
        node("MatMul", ["rows", "enc_weights"], ["hidden"]), node("Tanh", ["hidden"], ["activated"]),
        node("Transpose", ["activated"], ["encoder"], perm=[0, 2, 1]),
        node("Add", ["mel_length", "seven"], ["length_rounded"]),
        node("Div", ["length_rounded", "eight32"], ["encoder_length"]),
    ]
    enc = model(enc_nodes, [tensor("mel", FLOAT, [1, 80, "frames"]), tensor("mel_length", INT32, [1])],
                [tensor("encoder", FLOAT, [1, 1024, "enc_frames"]), tensor("encoder_length", INT32, [1])],
                enc_initializers)

    state = [2, 1, WIDTH]
    dec_nodes = [
        node("Cast", ["embedding16"], ["embedding"], to=FLOAT),
        node("Gather", ["embedding", "targets"], ["embedded"]),
        node("Cast", ["recurrent16"], ["recurrent"], to=FLOAT),
        node("MatMul", ["h_in", "recurrent"], ["carried"]),
        node("Add", ["carried", "embedded"], ["summed"]),
        node("Tanh", ["summed"], ["h_out"]),
        node("Mul", ["c_in", "half"], ["c_half"]), node("Mul", ["h_out", "half"], ["h_half"]),
        node("Add", ["c_half", "h_half"], ["c_out"]),
        node("Slice", ["h_out", "last_layer", "layers_end", "axis0"], ["top"]),
        node("Transpose", ["top"], ["decoder"], perm=[0, 2, 1]),
        node("Cast", ["target_length"], ["unused_length"], to=FLOAT),
    ]
    dec = model(dec_nodes,
                [tensor("targets", INT32, [1, 1]), tensor("target_length", INT32, [1]),
                 tensor("h_in", FLOAT, state), tensor("c_in", FLOAT, state)],
                [tensor("decoder", FLOAT, [1, WIDTH, 1]), tensor("h_out", FLOAT, state),
                 tensor("c_out", FLOAT, state)],
                [_half("embedding16", np.random.default_rng(3).normal(0, 0.5, (V3_BLANK + 1, WIDTH))),
                 _half("recurrent16", np.random.default_rng(4).normal(0, 0.04, (WIDTH, WIDTH))),
                 constant("half", 0.5), _ints("last_layer", [1]), _ints("layers_end", [2]), _ints("axis0", [0])],
                check=False)

    outputs = V3_BLANK + 1 + 5
    bias = np.zeros(outputs, dtype=np.float32)
    bias[V3_BLANK] = 2.0
    joint_nodes = [
        node("Reshape", ["encoder_step", "enc_row"], ["enc_row_values"]),
        node("Reshape", ["decoder_step", "dec_row"], ["dec_row_values"]),
        node("Cast", ["enc_proj16"], ["enc_proj"], to=FLOAT), node("Cast", ["dec_proj16"], ["dec_proj"], to=FLOAT),
        node("Cast", ["out16"], ["out"], to=FLOAT),
        node("MatMul", ["enc_row_values", "enc_proj"], ["enc_part"]),
        node("MatMul", ["dec_row_values", "dec_proj"], ["dec_part"]),
        node("Add", ["enc_part", "dec_part"], ["joined"]), node("Tanh", ["joined"], ["activated"]),
        node("MatMul", ["activated", "out"], ["raw_logits"]), node("Add", ["raw_logits", "bias"], ["logits"]),
        node("Slice", ["logits", "zero", "tokens_end", "axis1"], ["token_logits"]),
        node("Slice", ["logits", "tokens_end", "all_end", "axis1"], ["duration_logits"]),
        node("ArgMax", ["token_logits"], ["token64"], axis=1, keepdims=1),
        node("Cast", ["token64"], ["token32"], to=INT32),
        node("Reshape", ["token32", "cell"], ["token_id"]),
        node("Softmax", ["token_logits"], ["probabilities"], axis=1),
        node("ReduceMax", ["probabilities"], ["best"], axes=[1], keepdims=1),
        node("Reshape", ["best", "cell"], ["token_prob"]),
        node("ArgMax", ["duration_logits"], ["duration64"], axis=1, keepdims=1),
        node("Cast", ["duration64"], ["duration32"], to=INT32),
        node("Reshape", ["duration32", "cell"], ["duration"]),
        node("TopK", ["token_logits", "four"], ["top_values", "top_indices"], axis=1),
        node("Cast", ["top_indices"], ["top_ids32"], to=INT32),
        node("Reshape", ["top_ids32", "top_shape"], ["top_k_ids"]),
        node("Reshape", ["top_values", "top_shape"], ["top_k_logits"]),
    ]
    joint = model(joint_nodes,
                  [tensor("encoder_step", FLOAT, [1, 1024, 1]), tensor("decoder_step", FLOAT, [1, WIDTH, 1])],
                  [tensor("token_id", INT32, [1, 1, 1]), tensor("token_prob", FLOAT, [1, 1, 1]),
                   tensor("duration", INT32, [1, 1, 1]), tensor("top_k_ids", INT32, [1, 1, 1, 4]),
                   tensor("top_k_logits", FLOAT, [1, 1, 1, 4])],
                  [_ints("enc_row", [1, 1024]), _ints("dec_row", [1, WIDTH]),
                   _half("enc_proj16", np.random.default_rng(5).normal(0, 0.04, (1024, WIDTH))),
                   _half("dec_proj16", np.random.default_rng(6).normal(0, 0.04, (WIDTH, WIDTH))),
                   _half("out16", np.random.default_rng(7).normal(0, 0.08, (WIDTH, outputs))),
                   _float("bias", bias), _ints("zero", [0]), _ints("tokens_end", [V3_BLANK + 1]),
                   _ints("all_end", [outputs]), _ints("axis1", [1]), _ints("cell", [1, 1, 1]),
                   _ints("four", [4]), _ints("top_shape", [1, 1, 1, 4])])
    name = "parakeet_tdt_real_width"
    return {
        f"{name}/Preprocessor.mlmodelc": ModelFolder(pre),
        f"{name}/Encoder.mlmodelc": ModelFolder(enc),
        f"{name}/Decoder.mlmodelc": ModelFolder(dec),
        f"{name}/JointDecisionv3.mlmodelc": ModelFolder(joint),
        f"{name}/parakeet_vocab.json": vocabulary_file(8192, V3_PUNCTUATION),
    }
