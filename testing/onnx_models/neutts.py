"""Tiny NeuTTS models over the real key/value geometry (28 layers of 4 heads × 2048 positions × 128), whose
scores say what reached them. V = 66,624 token ids (the tiny tokenizer's ids, the speech block at 1024 and
64 text ids after it); the end token is 303.

neutts/prefill_fp32, neutts/prefill_fp16  "input_ids" int32 [1, 768], "input_len" int32 [1] give
    "logits_last" [V] (float32 or float16): 100 at the last prompt id + 1, 0 elsewhere;
    "kv_k", "kv_v" float32 [28, 4, 2048, 128]: layer l's value j is (l·131 + j) mod 2048, and
    (l·137 + j) mod 1024 + 0.5; the prompt length P at k[0, 3, 2047, 127] and v[27, 0, 0, 0].
neutts/decode_<n20|n100|never|coin>  Float16 states "kv_k_<l>", "kv_v_<l>" [1, 4, 2048, 128] written at
    "cur_len" along axis 2 (with zero rows), "input_ids" int32 [1, 1], "cur_len" int32 [1] give "logits"
    [1, 1, V]: 100 at input id + 1 + (P_v − P_k), with P_k read at k_0[0, 3, 2047, 127] and P_v at
    v_27[0, 0, 0, 0], so a misplaced hand-over moves the ids; the end token scores 200 once
    cur_len − P_k + 1 ≥ N (N = 20, 100, or never); "coin" (N = 20) also scores 100 at input id + 2.
neutts/codec  "codes" int32 [1, n] give "audio" [1, n · 480]: code / 65536 for each of its 480 samples.
"""
import numpy as np
from onnx import numpy_helper

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, random_constant, tensor

LAYERS = 28
HEADS = 4
CONTEXT = 2048
HEAD = 128
BLOCK = HEADS * CONTEXT * HEAD
VOCAB = 1024 + 65536 + 64
END = 303
PREFILL = 768
HOP = 480


def _one_hot(prefix, target, nodes, initializers, scale):
    """Adds `prefix`_hot [V] = scale where the token index equals `target` [1] (float)."""
    nodes += [node("Equal", ["token_index", target], [f"{prefix}_equal"]),
              node("Cast", [f"{prefix}_equal"], [f"{prefix}_float"], to=FLOAT),
              node("Mul", [f"{prefix}_float", f"{prefix}_scale"], [f"{prefix}_hot"])]
    initializers.append(constant(f"{prefix}_scale", scale))


def _token_index(nodes, initializers):
    nodes.append(node("Range", ["zero_f", "vocab_f", "one_f"], ["token_index"]))
    initializers += [constant("zero_f", 0.0), constant("vocab_f", float(VOCAB)), constant("one_f", 1.0)]


def _prefill(scores_type):
    nodes, initializers = [], []
    _token_index(nodes, initializers)
    nodes += [node("Cast", ["input_len"], ["length_64"], to=INT64),
              node("Sub", ["length_64", "one_64"], ["last_index"]),
              node("Gather", ["input_ids", "last_index"], ["last_id"], axis=1),
              node("Cast", ["last_id"], ["last_float"], to=FLOAT),
              node("Reshape", ["last_float", "one_shape"], ["last_flat"]),
              node("Add", ["last_flat", "one_f"], ["next_id"])]
    initializers += [constant("one_64", 1, INT64), constant("one_shape", [1], INT64)]
    _one_hot("next", "next_id", nodes, initializers, 100.0)
    if scores_type == FLOAT16:
        nodes.append(node("Cast", ["next_hot"], ["logits_last"], to=FLOAT16))
    else:
        nodes.append(node("Identity", ["next_hot"], ["logits_last"]))
    nodes += [node("Range", ["zero_f", "block_f", "one_f"], ["block_index"]),
              node("Reshape", ["block_index", "row"], ["block_row"]),
              node("Cast", ["input_len"], ["length_float"], to=FLOAT)]
    initializers += [constant("block_f", float(BLOCK)), constant("row", [1, BLOCK], INT64),
                     constant("cache_shape", [LAYERS, HEADS, CONTEXT, HEAD], INT64)]
    for name, factor, modulus, offset, where in (("kv_k", 131, 2048.0, 0.0, [0, 3, 2047, 127]),
                                                  ("kv_v", 137, 1024.0, 0.5, [27, 0, 0, 0])):
        nodes += [node("Add", ["block_row", f"{name}_layers"], [f"{name}_sum"]),
                  node("Mod", [f"{name}_sum", f"{name}_modulus"], [f"{name}_mod"], fmod=1),
                  node("Add", [f"{name}_mod", f"{name}_offset"], [f"{name}_values"]),
                  node("Reshape", [f"{name}_values", "cache_shape"], [f"{name}_cache"]),
                  node("ScatterND", [f"{name}_cache", f"{name}_where", "length_float"], [name])]
        initializers += [constant(f"{name}_layers", [[float(layer * factor)] for layer in range(LAYERS)]),
                         constant(f"{name}_modulus", modulus), constant(f"{name}_offset", offset),
                         constant(f"{name}_where", [where], INT64)]
    inputs = [tensor("input_ids", INT32, [1, PREFILL]), tensor("input_len", INT32, [1])]
    outputs = [tensor("logits_last", scores_type, [VOCAB]),
               tensor("kv_k", FLOAT, [LAYERS, HEADS, CONTEXT, HEAD]),
               tensor("kv_v", FLOAT, [LAYERS, HEADS, CONTEXT, HEAD])]
    return ModelFolder(model(nodes, inputs, outputs, initializers))


def _decode(limit, coin):
    nodes, initializers = [], []
    _token_index(nodes, initializers)
    nodes += [node("Slice", ["kv_k_0", "k_start", "k_end"], ["p_k_half"]),
              node("Slice", [f"kv_v_{LAYERS - 1}", "v_start", "v_end"], ["p_v_half"]),
              node("Cast", ["p_k_half"], ["p_k_4"], to=FLOAT),
              node("Cast", ["p_v_half"], ["p_v_4"], to=FLOAT),
              node("Reshape", ["p_k_4", "one_shape"], ["p_k"]),
              node("Reshape", ["p_v_4", "one_shape"], ["p_v"]),
              node("Sub", ["p_v", "p_k"], ["misplaced"]),
              node("Cast", ["input_ids"], ["id_float"], to=FLOAT),
              node("Reshape", ["id_float", "one_shape"], ["id"]),
              node("Add", ["id", "one_f"], ["id_next"]),
              node("Add", ["id_next", "misplaced"], ["target"])]
    initializers += [constant("k_start", [0, 3, 2047, 127], INT64), constant("k_end", [1, 4, 2048, 128], INT64),
                     constant("v_start", [0, 0, 0, 0], INT64), constant("v_end", [1, 1, 1, 1], INT64),
                     constant("one_shape", [1], INT64)]
    _one_hot("next", "target", nodes, initializers, 100.0)
    scores = "next_hot"
    if coin:
        nodes.append(node("Add", ["target", "one_f"], ["coin_target"]))
        _one_hot("coin", "coin_target", nodes, initializers, 100.0)
        nodes.append(node("Add", [scores, "coin_hot"], ["with_coin"]))
        scores = "with_coin"
    if limit is not None:
        end_row = [0.0] * VOCAB
        end_row[END] = 200.0
        nodes += [node("Cast", ["cur_len"], ["position"], to=FLOAT),
                  node("Sub", ["position", "p_k"], ["generated_0"]),
                  node("Add", ["generated_0", "one_f"], ["generated"]),
                  node("Greater", ["generated", "limit"], ["ended"]),
                  node("Cast", ["ended"], ["ended_float"], to=FLOAT),
                  node("Mul", ["ended_float", "end_row"], ["end_scores"]),
                  node("Add", [scores, "end_scores"], ["with_end"])]
        initializers += [constant("limit", limit - 0.5), constant("end_row", end_row)]
        scores = "with_end"
    nodes.append(node("Reshape", [scores, "logits_shape"], ["logits"]))
    initializers += [constant("logits_shape", [1, 1, VOCAB], INT64),
                     constant("zero_rows", [[[[0.0] * HEAD] for _ in range(HEADS)]], FLOAT16)]
    inputs = [tensor("input_ids", INT32, [1, 1]), tensor("cur_len", INT32, [1])]
    outputs = [tensor("logits", FLOAT, [1, 1, VOCAB])]
    states = []
    for layer in range(LAYERS):
        for kind in "kv":
            name = f"kv_{kind}_{layer}"
            inputs.append(tensor(name, FLOAT16, [1, HEADS, CONTEXT, HEAD]))
            nodes.append(node("Identity", ["zero_rows"], [f"{name}_new"]))
            outputs.append(tensor(f"{name}_new", FLOAT16, [1, HEADS, 1, HEAD]))
            states.append({"name": name, "input": name, "output": f"{name}_new",
                           "update": {"axis": 2, "position": "cur_len"}})
    return ModelFolder(model(nodes, inputs, outputs, initializers), manifest={"states": states})


def _codec():
    nodes = [node("Cast", ["codes"], ["codes_float"], to=FLOAT),
             node("Div", ["codes_float", "book"], ["scaled"]),
             node("Unsqueeze", ["scaled", "last_axis"], ["column"]),
             node("Tile", ["column", "repeats"], ["tiled"]),
             node("Reshape", ["tiled", "flat"], ["audio"])]
    initializers = [constant("book", 65536.0), constant("last_axis", [2], INT64),
                    constant("repeats", [1, 1, HOP], INT64), constant("flat", [1, -1], INT64)]
    return ModelFolder(model(nodes, [tensor("codes", INT32, [1, "n"])], [tensor("audio", FLOAT, [1, "S"])],
                             initializers))


@generator("neutts")
def neutts():
    return {
        "neutts/prefill_fp32": _prefill(FLOAT),
        "neutts/prefill_fp16": _prefill(FLOAT16),
        "neutts/decode_n20": _decode(20, False),
        "neutts/decode_n100": _decode(100, False),
        "neutts/decode_never": _decode(None, False),
        "neutts/decode_coin": _decode(20, True),
        "neutts/codec": _codec(),
    }


# Real interface widths for the benchmark: 200,000 token ids, the real key/value geometry, and a thin body of
# width 64 whose weights are random. The speech block keeps the tokenizer's place (1024 on), so the scores
# carry a fixed lift of SPEECH_LIFT there and the draws are codes; the end token wins once the decode step has
# made REAL_WIDTH_TOKENS tokens.
REAL_VOCAB = 200_000
THIN = 64
SPEECH_BASE = 1024
SPEECH_LIFT = 8.0
REAL_WIDTH_TOKENS = 250
# The prompt length travels from the prefill to the decode step in the caches' unused tail (positions 768 on
# of every key layer), as length / 4096: exact in float16 for every length up to 768.
LENGTH_SCALE = 4096.0


def _lifted_bias():
    bias = np.zeros(REAL_VOCAB, dtype=np.float32)
    bias[SPEECH_BASE:SPEECH_BASE + 65536] = SPEECH_LIFT
    return numpy_helper.from_array(bias, "bias")


def _real_width_prefill():
    nodes = [node("Gather", ["table", "input_ids"], ["embedded"]),
             node("MatMul", ["embedded", "w_in"], ["mixed"]),
             node("Tanh", ["mixed"], ["hidden"])]
    initializers = [random_constant("table", [REAL_VOCAB, THIN], 1, 0.12),
                    random_constant("w_in", [THIN, THIN], 2, 0.2)]
    # Keys and values of all layers from one product: [768, 28·512] → [28, 4, 768, 128], padded to 2048.
    nodes += [node("Cast", ["input_len"], ["length_float"], to=FLOAT),
              node("Div", ["length_float", "length_scale"], ["length_mark"]),
              node("Reshape", ["length_mark", "scalar_shape"], ["length_mark_scalar"])]
    initializers += [constant("length_scale", LENGTH_SCALE), constant("scalar_shape", [], INT64),
                     constant("layers_shape", [PREFILL, LAYERS, HEADS, HEAD], INT64),
                     constant("tail", [0, 0, 0, 0, 0, 0, CONTEXT - PREFILL, 0], INT64),
                     constant("zero_value", 0.0)]
    for name, seed, fill in (("kv_k", 3, "length_mark_scalar"), ("kv_v", 4, "zero_value")):
        nodes += [node("MatMul", ["hidden", f"w_{name}"], [f"{name}_rows"]),
                  node("Reshape", [f"{name}_rows", "layers_shape"], [f"{name}_split"]),
                  node("Transpose", [f"{name}_split"], [f"{name}_layers"], perm=[1, 2, 0, 3]),
                  node("Pad", [f"{name}_layers", "tail", fill], [name], mode="constant")]
        initializers.append(random_constant(f"w_{name}", [THIN, LAYERS * HEADS * HEAD], seed, 0.1))
    nodes += [node("Cast", ["input_len"], ["length_64"], to=INT64),
              node("Sub", ["length_64", "one_64"], ["last_index"]),
              node("Gather", ["hidden", "last_index"], ["last_hidden"], axis=1),
              node("Reshape", ["last_hidden", "row_shape"], ["last_row"]),
              node("Gemm", ["last_row", "table", "bias"], ["scores"], transB=1),
              node("Reshape", ["scores", "vocab_shape"], ["scores_flat"]),
              node("Cast", ["scores_flat"], ["logits_last"], to=FLOAT16)]
    initializers += [constant("one_64", [1], INT64), constant("row_shape", [1, THIN], INT64),
                     constant("vocab_shape", [REAL_VOCAB], INT64), _lifted_bias()]
    inputs = [tensor("input_ids", INT32, [1, PREFILL]), tensor("input_len", INT32, [1])]
    outputs = [tensor("logits_last", FLOAT16, [REAL_VOCAB]),
               tensor("kv_k", FLOAT, [LAYERS, HEADS, CONTEXT, HEAD]),
               tensor("kv_v", FLOAT, [LAYERS, HEADS, CONTEXT, HEAD])]
    return ModelFolder(model(nodes, inputs, outputs, initializers))


def _real_width_decode(limit):
    """Every layer attends its whole cache (2,048 positions, float16 read as float32) with one query of 4 heads
    and writes one new key and value row at cur_len."""
    nodes = [node("Gather", ["table", "input_ids"], ["embedded"]),
             node("Reshape", ["embedded", "row_shape"], ["h0"])]
    initializers = [random_constant("table", [REAL_VOCAB, THIN], 1, 0.12),
                    constant("row_shape", [1, THIN], INT64),
                    constant("query_shape", [1, HEADS, HEAD, 1], INT64),
                    constant("context_shape", [1, HEADS * HEAD], INT64),
                    constant("new_shape", [1, HEADS, 1, HEAD], INT64),
                    constant("attention_scale", 1.0 / HEAD ** 0.5)]
    inputs = [tensor("input_ids", INT32, [1, 1]), tensor("cur_len", INT32, [1])]
    outputs = [tensor("logits", FLOAT, [1, 1, REAL_VOCAB])]
    states = []
    hidden = "h0"
    for layer in range(LAYERS):
        k, v = f"kv_k_{layer}", f"kv_v_{layer}"
        p = f"l{layer}_"
        nodes += [node("MatMul", [hidden, f"{p}wq"], [f"{p}q"]),
                  node("Reshape", [f"{p}q", "query_shape"], [f"{p}q4"]),
                  node("Cast", [k], [f"{p}keys"], to=FLOAT),
                  node("Cast", [v], [f"{p}values"], to=FLOAT),
                  node("MatMul", [f"{p}keys", f"{p}q4"], [f"{p}scores"]),
                  node("Mul", [f"{p}scores", "attention_scale"], [f"{p}scaled"]),
                  node("Softmax", [f"{p}scaled"], [f"{p}weights"], axis=2),
                  node("Transpose", [f"{p}weights"], [f"{p}weights_row"], perm=[0, 1, 3, 2]),
                  node("MatMul", [f"{p}weights_row", f"{p}values"], [f"{p}context"]),
                  node("Reshape", [f"{p}context", "context_shape"], [f"{p}context_row"]),
                  node("MatMul", [f"{p}context_row", f"{p}wo"], [f"{p}update"]),
                  node("Add", [hidden, f"{p}update"], [f"{p}sum"]),
                  node("Tanh", [f"{p}sum"], [f"{p}h"])]
        initializers += [random_constant(f"{p}wq", [THIN, HEADS * HEAD], 100 + layer, 0.1),
                         random_constant(f"{p}wo", [HEADS * HEAD, THIN], 200 + layer, 0.05)]
        hidden = f"{p}h"
        for kind, name, seed in (("k", k, 300), ("v", v, 400)):
            nodes += [node("MatMul", [hidden, f"{p}w{kind}"], [f"{p}new_{kind}"]),
                      node("Reshape", [f"{p}new_{kind}", "new_shape"], [f"{p}new_{kind}4"]),
                      node("Cast", [f"{p}new_{kind}4"], [f"{name}_new"], to=FLOAT16)]
            initializers.append(random_constant(f"{p}w{kind}", [THIN, HEADS * HEAD], seed + layer, 0.1))
        for name in (k, v):
            inputs.append(tensor(name, FLOAT16, [1, HEADS, CONTEXT, HEAD]))
            outputs.append(tensor(f"{name}_new", FLOAT16, [1, HEADS, 1, HEAD]))
            states.append({"name": name, "input": name, "output": f"{name}_new",
                           "update": {"axis": 2, "position": "cur_len"}})
    end_row = [0.0] * REAL_VOCAB
    end_row[END] = 200.0
    nodes += [node("Gemm", [hidden, "table", "bias"], ["scores"], transB=1),
              node("Slice", ["kv_k_0", "mark_start", "mark_end"], ["mark_half"]),
              node("Cast", ["mark_half"], ["mark"], to=FLOAT),
              node("Reshape", ["mark", "one_shape"], ["mark_flat"]),
              node("Mul", ["mark_flat", "length_scale"], ["prompt_length"]),
              node("Cast", ["cur_len"], ["position"], to=FLOAT),
              node("Sub", ["position", "prompt_length"], ["generated_0"]),
              node("Add", ["generated_0", "one_f"], ["generated"]),
              node("Greater", ["generated", "limit"], ["ended"]),
              node("Cast", ["ended"], ["ended_float"], to=FLOAT),
              node("Mul", ["ended_float", "end_row"], ["end_scores"]),
              node("Add", ["scores", "end_scores"], ["with_end"]),
              node("Reshape", ["with_end", "logits_shape"], ["logits"])]
    initializers += [_lifted_bias(), constant("mark_start", [0, 0, CONTEXT - 1, 0], INT64),
                     constant("mark_end", [1, 1, CONTEXT, 1], INT64), constant("one_shape", [1], INT64),
                     constant("length_scale", LENGTH_SCALE), constant("one_f", 1.0),
                     constant("limit", limit - 0.5), constant("end_row", end_row),
                     constant("logits_shape", [1, 1, REAL_VOCAB], INT64)]
    return ModelFolder(model(nodes, inputs, outputs, initializers), manifest={"states": states})


def _real_width_codec():
    """Codes through an embedding of width 64, a convolution of 128 channels and the hop-480 transposed
    convolution."""
    nodes = [node("Gather", ["table", "codes"], ["embedded"]),
             node("Transpose", ["embedded"], ["channels"], perm=[0, 2, 1]),
             node("Conv", ["channels", "w_conv"], ["hidden"], kernel_shape=[3], pads=[1, 1]),
             node("Tanh", ["hidden"], ["active"]),
             node("ConvTranspose", ["active", "w_up"], ["samples"], kernel_shape=[HOP], strides=[HOP]),
             node("Reshape", ["samples", "flat"], ["audio"])]
    initializers = [random_constant("table", [65536, THIN], 5, 0.5), random_constant("w_conv", [128, THIN, 3], 6, 0.1),
                    random_constant("w_up", [128, 1, HOP], 7, 0.02), constant("flat", [1, -1], INT64)]
    return ModelFolder(model(nodes, [tensor("codes", INT32, [1, "n"])], [tensor("audio", FLOAT, [1, "S"])],
                             initializers))


@generator("neutts_real_width", on_request=True)
def neutts_real_width():
    """The three NeuTTS models at the real widths with random weights (about 170 MB), for the benchmark."""
    return {"neutts_real_width/LM-Prefill-T768-M2048-fp16.mlmodelc": _real_width_prefill(),
            "neutts_real_width/LM-Decode-M2048-fp16-stateful.mlmodelc": _real_width_decode(REAL_WIDTH_TOKENS),
            "neutts_real_width/NeuCodec-Decoder-fp16.mlmodelc": _real_width_codec()}
