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
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, tensor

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
