"""Tiny PocketTTS models over the real cache layout, whose outputs say what reached them.

pockettts/english/ (6 layers) holds the IO-path models of a language pack. Each layer's cache input is
"cache<i>" [2, 1, 512, 16, 64] with its counter "position<i>" [1]; rows are 1,024 channels, and the models
mark them so tests can read back what was written where:

  cond_step.mlmodelc     "conditioning" [1, 1, 1024] is added to both halves at the layer's position;
  cond_prefill.mlmodelc  "conditioning" [1, 256, 1024] and "valid_len" [1]: the first valid_len rows are added
                         at the layer's position onwards.
      Every row written gets channel 7 := layer + 1 in the keys (half 0) and −(layer + 1) in the values
      (half 1), so that neither half can stand in for the other; the counters advance by the rows written.
      Cache outputs are "new_cache_<2i+1>_x", counters "var_<n>" with n rising with the layer; the outputs
      are shuffled.
  flowlm_step.mlmodelc   "sequence" [1, 1, 32], "bos_emb" [32]: writes one row at the position (channel 4 = 1,
                         channel 5 = the latent's first value, or bos_emb[0] when it is NaN, channel 7 =
                         layer + 1). "transformer_out" [1, 1, 1024] holds, from the caches as they came in:
                         [0] layer 0's position, [1] the sum of channel 1, [2] of channel 2, [3] the latent's
                         first value, [4] rows of either half marked for another layer or half, [5] the sum
                         of channel 4 (steps so far), [6] of channel 0; "eos_logit" [1, 1, 1] = [5] − [6] − 3.5.
  cond_prefill_ane.mlmodelc, flowlm_step_ane.mlmodelc  the same on split caches "k_cache<i>", "v_cache<i>"
                         [1, 512, 16, 64] with outputs "new_k_cache<i>", "new_v_cache<i>", "new_position<i>";
                         the flow LM takes no "bos_emb" and calls its logit "is_eos".
  flow_decoder_fused.mlmodelc  "latent_final" [1, 32] = transformer_out[0:32] + latent_init.
  mimi_decoder.mlmodelc  "latent" [1, 32] and the states "upsample_partial" [1, 1], "attn0_offset" [1],
                         "attn0_cache" [1, 2, 3], "conv0_prev" and "res0_conv0_prev" [1, 4, 2] give "audio"
                         [1, 1, 1920]: samples 0…31 the latent, 32 attn0_offset, 33 upsample_partial (the last
                         call's latent[0]), 34 conv0_prev[0], 35 res0_conv0_prev[0], 36 attn0_cache[0], then
                         zeros. The next states: upsample_partial := latent[0] ("var_1"), attn0_offset + 1
                         ("var_3"), conv0_prev + 1 ("var_9"), res0_conv0_prev + 2 ("var_21"), attn0_cache + 0.5
                         ("new_attn0_cache_5"); "attn_decoy" has the cache's shape and sorts last.
  pocket_state.mlmodelc  functions "prefill" and "generate" over the shared Float16 states "k_cache<i>" and
                         "v_cache<i>" [1, 512, 16, 64], both written at the input "position" [1]:
      prefill: "conditioning" [1, 256, 1024], "valid_len" [1] write the first valid_len rows (marked as
               above) and return "new_position" = position + valid_len;
      generate: "sequence" [1, 1, 32], "latent_init" [1, 32] write the flow-LM step's row and return
               "latent_final" [1, 32] = the flow-LM step's transformer_out[0:32] (with "position" as [0] and
               the sequence's first value as [3]) + latent_init, and "is_eos" [1] as the step's logit.
  mimi_encoderv3.mlmodelc  "audio" [1, 1, 240000] gives "conditioning" [1, 125, 1024]: per 1,920-sample frame
                         channel 2 = 1, channel 8 = the frame's mean, channel 9 = the frame's index.

Tests mark text rows with channel 0 = 1 and channel 1 = the token id, voice rows with channel 2 = 1.
pockettts/french_24l/ holds the same models over 24 layers (no encoder).
pocket_mimi_encoder_fp16 gives Float16 conditioning and pocket_mimi_encoder_flat a [125, 1024] one;
pocket_flow_decoder_renamed is the decoder with its only output called "decoded"; pocket_mimi_decoder_fp16 gives
Float16 audio; pocket_state_no_new_position's prefill returns no "new_position".
"""
import math

import numpy as np
from onnx import numpy_helper

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT64, constant, model, node, tensor

CAPACITY = 512
WIDTH = 1024
CACHE = [2, 1, CAPACITY, 16, 64]
LAYER_MARK = 7


def _position_names(layers):
    names = [7, 12, 40, 101, 230, 999]
    while len(names) < layers:
        names.append(names[-1] + 7)
    return [f"var_{n}" for n in names[:layers]]


def _half_marks(name, i, shape):
    """Layer i's marks of its two cache halves, keys + (i + 1) and values − (i + 1), in `shape`."""
    return constant(name, np.array([i + 1.0, -(i + 1.0)]).reshape(shape).tolist())


def _crossed_marks(prefix, halves, i):
    """Nodes counting the rows of `halves` ([2, 512, 1024], keys then values) whose mark is neither 0 nor layer
    i's mark of their half; the count [1] is "<prefix>_errors"."""
    return [node("Gather", [halves, "mark_channel"], [f"{prefix}_mark"], axis=2),
            node("Equal", [f"{prefix}_mark", "zero_f"], [f"{prefix}_unmarked"]),
            node("Equal", [f"{prefix}_mark", f"half_marks_col{i}"], [f"{prefix}_own"]),
            node("Or", [f"{prefix}_unmarked", f"{prefix}_own"], [f"{prefix}_fine"]),
            node("Not", [f"{prefix}_fine"], [f"{prefix}_crossed"]),
            node("Cast", [f"{prefix}_crossed"], [f"{prefix}_crossed_f"], to=FLOAT),
            node("ReduceSum", [f"{prefix}_crossed_f"], [f"{prefix}_total"], keepdims=0),
            node("Reshape", [f"{prefix}_total", "one_shape"], [f"{prefix}_errors"])]


def _shuffled(outputs):
    """A fixed order unlike the layers' own."""
    return outputs[1::2][::-1] + outputs[0::2]


def _shared():
    nodes = [node("Range", ["zero", "capacity", "one_i64"], ["rows_index"]),
             node("Range", ["zero", "width", "one_i64"], ["channel_index"]),
             node("Equal", ["channel_index", "mark_channel"], ["is_mark_channel"])]
    initializers = [constant("zero", 0, INT64), constant("one_i64", 1, INT64),
                    constant("capacity", CAPACITY, INT64), constant("width", WIDTH, INT64),
                    constant("mark_channel", LAYER_MARK, INT64), constant("one", 1.0),
                    constant("row_shape", [1, CAPACITY, 16, 64], INT64),
                    constant("column", [CAPACITY, 1], INT64),
                    constant("flat_cache", [2, CAPACITY, WIDTH], INT64)]
    return nodes, initializers


def _write_layer(i, rows, count):
    """Nodes adding `rows` ([1, 512, 1024], row j for cache position j) to cache i where position <= j <
    position + count, marking those rows with the layer (keys + (i + 1), values − (i + 1)); outputs
    new_cache_<2i+1>_x and the counter."""
    p = f"l{i}"
    cache_out = f"new_cache_{2 * i + 1}_x"
    nodes = [
        node("Floor", [f"position{i}"], [f"{p}_floor"]),
        node("Cast", [f"{p}_floor"], [f"{p}_start_1"], to=INT64),
        node("Squeeze", [f"{p}_start_1"], [f"{p}_start"]),
        node("Sub", ["rows_index", f"{p}_start"], [f"{p}_offset"]),
        node("GreaterOrEqual", [f"{p}_offset", "zero"], [f"{p}_after"]),
        node("Less", [f"{p}_offset", count], [f"{p}_before"]),
        node("And", [f"{p}_after", f"{p}_before"], [f"{p}_written"]),
        node("Cast", [f"{p}_written"], [f"{p}_written_f"], to=FLOAT),
        node("Reshape", [f"{p}_written_f", "column"], [f"{p}_mask"]),
        node("Mul", [rows, f"{p}_mask"], [f"{p}_delta"]),
        node("Reshape", [f"{p}_delta", "row_shape"], [f"{p}_delta4"]),
        node("Add", [f"cache{i}", f"{p}_delta4"], [f"{p}_added"]),
        node("Reshape", [f"{p}_written", "column"], [f"{p}_written_col"]),
        node("And", [f"{p}_written_col", "is_mark_channel"], [f"{p}_mark_at"]),
        node("Reshape", [f"{p}_mark_at", "row_shape"], [f"{p}_mark_at4"]),
        node("Where", [f"{p}_mark_at4", f"half_marks{i}", f"{p}_added"], [cache_out]),
        node("Cast", [count], [f"{p}_count_f"], to=FLOAT),
        node("Add", [f"position{i}", f"{p}_count_f"], [f"{p}_position_out"]),
    ]
    return nodes, cache_out, f"{p}_position_out"


def _cache_io(layers, nodes, split=False):
    """Cache inputs, layer-mark constants and the renamed, shuffled outputs of the written layers. Split:
    the Neural Engine export's separate "k_cache<i>"/"v_cache<i>" [1, 512, 16, 64] inputs joined into the
    cache before anything reads it, and "new_k_cache<i>", "new_v_cache<i>", "new_position<i>" outputs."""
    inputs, outputs, initializers, joins = [], [], [], []
    position_names = _position_names(layers)
    half = [1, 1, CAPACITY, 16, 64]
    if split:
        initializers.append(constant("axis_0", [0], INT64))
    for i in range(layers):
        initializers += [constant(f"layer_mark{i}", float(i + 1)), _half_marks(f"half_marks{i}", i, [2, 1, 1, 1, 1])]
        if split:
            inputs += [tensor(f"k_cache{i}", FLOAT, CACHE[1:]), tensor(f"v_cache{i}", FLOAT, CACHE[1:]),
                       tensor(f"position{i}", FLOAT, [1])]
            joins += [node("Unsqueeze", [f"k_cache{i}", "axis_0"], [f"k_half{i}"]),
                      node("Unsqueeze", [f"v_cache{i}", "axis_0"], [f"v_half{i}"]),
                      node("Concat", [f"k_half{i}", f"v_half{i}"], [f"cache{i}"], axis=0)]
            nodes += [node("Split", [f"new_cache_{2 * i + 1}_x"], [f"new_k_half{i}", f"new_v_half{i}"], axis=0),
                      node("Squeeze", [f"new_k_half{i}", "axis_0"], [f"new_k_cache{i}"]),
                      node("Squeeze", [f"new_v_half{i}", "axis_0"], [f"new_v_cache{i}"]),
                      node("Identity", [f"l{i}_position_out"], [f"new_position{i}"])]
            outputs += [tensor(f"new_k_cache{i}", FLOAT, CACHE[1:]), tensor(f"new_v_cache{i}", FLOAT, CACHE[1:]),
                        tensor(f"new_position{i}", FLOAT, [1])]
        else:
            inputs += [tensor(f"cache{i}", FLOAT, CACHE), tensor(f"position{i}", FLOAT, [1])]
            nodes.append(node("Identity", [f"l{i}_position_out"], [position_names[i]]))
            outputs += [tensor(f"new_cache_{2 * i + 1}_x", FLOAT, CACHE), tensor(position_names[i], FLOAT, [1])]
    nodes[0:0] = joins
    return inputs, _shuffled(outputs), initializers


def _conditioner(layers, batched, split=False):
    nodes, initializers = _shared()
    if batched:
        nodes += [node("Cast", ["valid_len"], ["count_1"], to=INT64),
                  node("Squeeze", ["count_1"], ["count"])]
    else:
        initializers.append(constant("count", 1, INT64))
    initializers.append(constant("last_row", (256 if batched else 1) - 1, INT64))
    for i in range(layers):
        p = f"l{i}"
        nodes += [node("Floor", [f"position{i}"], [f"{p}_gfloor"]),
                  node("Cast", [f"{p}_gfloor"], [f"{p}_gstart_1"], to=INT64),
                  node("Squeeze", [f"{p}_gstart_1"], [f"{p}_gstart"]),
                  node("Sub", ["rows_index", f"{p}_gstart"], [f"{p}_gfrom"]),
                  node("Clip", [f"{p}_gfrom", "zero", "last_row"], [f"{p}_gindex"]),
                  node("Gather", ["conditioning", f"{p}_gindex"], [f"{p}_rows"], axis=1)]
        layer_nodes, _, _ = _write_layer(i, f"{p}_rows", "count")
        nodes += layer_nodes
    inputs, outputs, cache_initializers = _cache_io(layers, nodes, split)
    conditioning = [tensor("conditioning", FLOAT, [1, 256 if batched else 1, WIDTH])]
    if batched:
        conditioning.append(tensor("valid_len", FLOAT, [1]))
    return ModelFolder(model(nodes, conditioning + inputs, outputs, initializers + cache_initializers))


def _channel_sums(i, name):
    """[8]: the sums over all positions of channels 0…7 of cache i's keys."""
    return [node("Reshape", [f"cache{i}", "flat_cache"], [f"{name}_flat"]),
            node("Gather", [f"{name}_flat", "zero"], [f"{name}_keys"], axis=0),
            node("Slice", [f"{name}_keys", "zero_1", "eight_1", "one_axis"], [f"{name}_marks"]),
            node("ReduceSum", [f"{name}_marks", "zero_1"], [name], keepdims=0)]


def _flow_lm(layers, split=False):
    """Split: the Neural Engine export, which takes no "bos_emb" (its first step gets the embedding itself)
    and calls the end-of-speech logit "is_eos"."""
    nodes, initializers = _shared()
    initializers += [constant("zero_1", [0], INT64), constant("eight_1", [8], INT64),
                     constant("one_axis", [1], INT64), constant("count", 1, INT64),
                     constant("step_row", [0, 0, 0, 0, 1] + [0] * (WIDTH - 5), FLOAT),
                     constant("latent_row", [0, 0, 0, 0, 0, 1] + [0] * (WIDTH - 6), FLOAT),
                     constant("first", [0], INT64), constant("zeros_tail", [0.0] * (WIDTH - 7)),
                     constant("out_shape", [1, 1, WIDTH], INT64), constant("eos_shape", [1, 1, 1], INT64),
                     constant("eos_offset", 3.5), constant("zero_f", 0.0), constant("one_shape", [1], INT64)]
    nodes += [node("Flatten", ["sequence"], ["sequence_flat"], axis=0),
              node("Gather", ["sequence_flat", "first"], ["latent_2d"], axis=1),
              node("Reshape", ["latent_2d", "first_shape"], ["latent_raw"]),
              node("Gather", ["bos_emb", "first"], ["bos_first"]),
              node("IsNaN", ["latent_raw"], ["latent_nan"]),
              node("Where", ["latent_nan", "bos_first", "latent_raw"], ["latent0"]),
              node("Mul", ["latent_row", "latent0"], ["latent_part"]),
              node("Add", ["step_row", "latent_part"], ["step_values"]),
              node("Reshape", ["step_values", "row_1"], ["step_rows"])]
    initializers += [constant("first_shape", [1], INT64), constant("row_1", [1, 1, WIDTH], INT64)]
    errors = []
    for i in range(layers):
        layer_nodes, _, _ = _write_layer(i, "step_rows", "count")
        nodes += layer_nodes
        sums = f"l{i}_marks_in"
        nodes.append(node("Reshape", [f"cache{i}", "flat_cache"], [f"{sums}_flat"]))
        nodes += _crossed_marks(sums, f"{sums}_flat", i)
        initializers.append(_half_marks(f"half_marks_col{i}", i, [2, 1]))
        errors.append(f"{sums}_errors")
    nodes += _channel_sums(0, "sums")
    nodes += [node("Sum", errors, ["mark_errors"]),
              node("Slice", ["sums", "zero_1", "one_1"], ["ids_row_count"]),
              node("Slice", ["sums", "one_1", "two_1"], ["id_sum"]),
              node("Slice", ["sums", "two_1", "three_1"], ["voice_rows"]),
              node("Slice", ["sums", "four_1", "five_1"], ["steps"]),
              node("Concat", ["position0", "id_sum", "voice_rows", "latent0", "mark_errors", "steps",
                              "ids_row_count", "zeros_tail"], ["out_flat"], axis=0),
              node("Reshape", ["out_flat", "out_shape"], ["transformer_out"]),
              node("Sub", ["steps", "ids_row_count"], ["eos_diff"]),
              node("Sub", ["eos_diff", "eos_offset"], ["eos_flat"]),
              node("Reshape", ["eos_flat", "eos_shape"], ["eos_logit"])]
    initializers += [constant(f"{name}_1", [value], INT64)
                     for name, value in (("one", 1), ("two", 2), ("three", 3), ("four", 4), ("five", 5))]
    inputs, outputs, cache_initializers = _cache_io(layers, nodes, split)
    eos = "is_eos" if split else "eos_logit"
    if split:
        nodes.append(node("Identity", ["eos_logit"], ["is_eos"]))
        initializers.append(constant("bos_emb", [0.0] * 32))
    outputs = [tensor(eos, FLOAT, [1, 1, 1])] + outputs + [tensor("transformer_out", FLOAT, [1, 1, WIDTH])]
    inputs = [tensor("sequence", FLOAT, [1, 1, 32])] + ([] if split else [tensor("bos_emb", FLOAT, [32])]) + inputs
    return ModelFolder(model(nodes, inputs, outputs, initializers + cache_initializers))


def _flow_decoder(output="latent_final"):
    nodes = [node("Slice", ["transformer_out", "zero_1", "latent_1", "one_axis"], ["head"]),
             node("Add", ["head", "latent_init"], [output])]
    initializers = [constant("zero_1", [0], INT64), constant("latent_1", [32], INT64),
                    constant("one_axis", [1], INT64)]
    inputs = [tensor("transformer_out", FLOAT, [1, WIDTH]), tensor("latent_init", FLOAT, [1, 32])]
    return ModelFolder(model(nodes, inputs, [tensor(output, FLOAT, [1, 32])], initializers))


def _mimi_decoder(audio_type=FLOAT):
    states = [("upsample_partial", [1, 1]), ("attn0_offset", [1]), ("attn0_cache", [1, 2, 3]),
              ("conv0_prev", [1, 4, 2]), ("res0_conv0_prev", [1, 4, 2])]
    nodes = [node("Flatten", ["latent"], ["latent_row"], axis=0),
             node("Reshape", ["latent_row", "flat"], ["latent_flat"]),
             node("Slice", ["latent_flat", "zero_1", "one_1"], ["latent_first"]),
             node("Reshape", ["latent_first", "one_by_one"], ["upsample_partial_out"])]
    firsts = []
    for name, _ in states:
        nodes += [node("Reshape", [name, "flat"], [f"{name}_flat"]),
                  node("Slice", [f"{name}_flat", "zero_1", "one_1"], [f"{name}_first"])]
        firsts.append(f"{name}_first")
    partial, offset, cache, conv, res = firsts
    nodes += [node("Concat", ["latent_flat", offset, partial, conv, res, cache, "tail"], ["samples"], axis=0),
              node("Reshape", ["samples", "audio_shape"], ["audio_f"]),
              node("Cast", ["audio_f"], ["audio"], to=audio_type),
              node("Add", ["attn0_offset", "one"], ["var_3"]),
              node("Add", ["conv0_prev", "one"], ["var_9"]),
              node("Add", ["res0_conv0_prev", "two"], ["var_21"]),
              node("Add", ["attn0_cache", "half"], ["new_attn0_cache_5"]),
              node("Add", ["attn0_cache", "hundred"], ["attn_decoy"]),
              node("Identity", ["upsample_partial_out"], ["var_1"])]
    initializers = [constant("flat", [-1], INT64), constant("zero_1", [0], INT64), constant("one_1", [1], INT64),
                    constant("one_by_one", [1, 1], INT64), constant("audio_shape", [1, 1, 1920], INT64),
                    constant("tail", [0.0] * (1920 - 37)), constant("one", 1.0), constant("two", 2.0),
                    constant("half", 0.5), constant("hundred", 100.0)]
    inputs = [tensor("latent", FLOAT, [1, 32])] + [tensor(name, FLOAT, shape) for name, shape in states]
    outputs = [tensor("attn_decoy", FLOAT, [1, 2, 3]), tensor("var_21", FLOAT, [1, 4, 2]),
               tensor("audio", audio_type, [1, 1, 1920]), tensor("new_attn0_cache_5", FLOAT, [1, 2, 3]),
               tensor("var_9", FLOAT, [1, 4, 2]), tensor("var_3", FLOAT, [1])]
    outputs.append(tensor("var_1", FLOAT, [1, 1]))
    return ModelFolder(model(nodes, inputs, outputs, initializers))


def _state_rows(layers, rows, nodes, initializers):
    """Float16 [1, n, 16, 64] rows for every state from `rows` [1, n, 1024], channel 7 := layer + 1 in the keys
    and −(layer + 1) in the values."""
    nodes += [node("Reshape", ["channel_is_mark", "mark_row"], ["mark_row_f"]),
              node("Sub", ["one", "mark_row_f"], ["keep_row"]),
              node("Mul", [rows, "keep_row"], ["unmarked_rows"])]
    initializers += [constant("channel_is_mark", [1.0 if c == LAYER_MARK else 0.0 for c in range(WIDTH)]),
                     constant("mark_row", [1, 1, WIDTH], INT64), constant("head_shape", [1, -1, 16, 64], INT64)]
    outputs, states = [], []
    for i in range(layers):
        for half, mark in (("k", f"layer_mark{i}"), ("v", f"value_mark{i}")):
            nodes += [node("Mul", ["mark_row_f", mark], [f"s{i}_{half}_mark"]),
                      node("Add", ["unmarked_rows", f"s{i}_{half}_mark"], [f"s{i}_{half}_rows"]),
                      node("Reshape", [f"s{i}_{half}_rows", "head_shape"], [f"s{i}_{half}_heads"]),
                      node("Cast", [f"s{i}_{half}_heads"], [f"new_{half}_cache{i}"], to=FLOAT16)]
        initializers += [constant(f"layer_mark{i}", float(i + 1)), constant(f"value_mark{i}", -(i + 1.0))]
        for half in ("k", "v"):
            outputs.append(tensor(f"new_{half}_cache{i}", FLOAT16, [1, "rows", 16, 64]))
            states.append({"name": f"{half}_cache{i}", "input": f"{half}_cache{i}",
                           "output": f"new_{half}_cache{i}", "shape": [1, CAPACITY, 16, 64],
                           "update": {"axis": 1, "position": "position"}})
    return outputs, states


def _state_prefill(layers, new_position=True):
    nodes = [node("Cast", ["valid_len"], ["count"], to=INT64),
             node("Slice", ["conditioning", "zero_1", "count", "one_1"], ["rows"]),
             node("Add", ["position", "valid_len"], ["new_position"])]
    initializers = [constant("zero_1", [0], INT64), constant("one_1", [1], INT64), constant("one", 1.0)]
    outputs, states = _state_rows(layers, "rows", nodes, initializers)
    inputs = [tensor("conditioning", FLOAT, [1, 256, WIDTH]), tensor("valid_len", FLOAT, [1]),
              tensor("position", FLOAT, [1])]
    if new_position:
        outputs.insert(0, tensor("new_position", FLOAT, [1]))
    else:
        nodes.pop(2)
    return model(nodes, inputs, outputs, initializers), states


def _state_generate(layers):
    nodes = [node("Flatten", ["sequence"], ["sequence_flat"], axis=0),
             node("Gather", ["sequence_flat", "first"], ["latent_2d"], axis=1),
             node("Reshape", ["latent_2d", "first_shape"], ["latent0"]),
             node("Mul", ["latent_row", "latent0"], ["latent_part"]),
             node("Add", ["step_row", "latent_part"], ["step_values"]),
             node("Reshape", ["step_values", "row_1"], ["step_rows"])]
    initializers = [constant("first", [0], INT64), constant("first_shape", [1], INT64),
                    constant("row_1", [1, 1, WIDTH], INT64), constant("one", 1.0), constant("zero_f", 0.0),
                    constant("step_row", [0, 0, 0, 0, 1] + [0] * (WIDTH - 5)),
                    constant("latent_row", [0, 0, 0, 0, 0, 1] + [0] * (WIDTH - 6)),
                    constant("flat_keys", [CAPACITY, WIDTH], INT64), constant("zero", 0, INT64),
                    constant("mark_channel", LAYER_MARK, INT64), constant("zero_1", [0], INT64),
                    constant("eight_1", [8], INT64), constant("one_axis", [1], INT64),
                    constant("zeros_tail", [0.0] * (32 - 7)), constant("eos_offset", 3.5),
                    constant("one_shape", [1], INT64)]
    initializers += [constant(f"{name}_1", [value], INT64)
                     for name, value in (("one", 1), ("two", 2), ("three", 3), ("four", 4), ("five", 5))]
    outputs, states = _state_rows(layers, "step_rows", nodes, initializers)
    errors = []
    for i in range(layers):
        k = f"g{i}"
        nodes += [node("Cast", [f"k_cache{i}"], [f"{k}_f"], to=FLOAT),
                  node("Reshape", [f"{k}_f", "flat_keys"], [f"{k}_rows"]),
                  node("Cast", [f"v_cache{i}"], [f"{k}_vf"], to=FLOAT),
                  node("Reshape", [f"{k}_vf", "flat_keys"], [f"{k}_vrows"]),
                  node("Unsqueeze", [f"{k}_rows", "zero_1"], [f"{k}_khalf"]),
                  node("Unsqueeze", [f"{k}_vrows", "zero_1"], [f"{k}_vhalf"]),
                  node("Concat", [f"{k}_khalf", f"{k}_vhalf"], [f"{k}_halves"], axis=0)]
        nodes += _crossed_marks(k, f"{k}_halves", i)
        initializers.append(_half_marks(f"half_marks_col{i}", i, [2, 1]))
        errors.append(f"{k}_errors")
    nodes += [node("Slice", ["g0_rows", "zero_1", "eight_1", "one_axis"], ["g_marks"]),
              node("ReduceSum", ["g_marks", "zero_1"], ["sums"], keepdims=0),
              node("Sum", errors, ["mark_errors"]),
              node("Slice", ["sums", "zero_1", "one_1"], ["text_rows"]),
              node("Slice", ["sums", "one_1", "two_1"], ["id_sum"]),
              node("Slice", ["sums", "two_1", "three_1"], ["voice_rows"]),
              node("Slice", ["sums", "four_1", "five_1"], ["steps"]),
              node("Concat", ["position", "id_sum", "voice_rows", "latent0", "mark_errors", "steps", "text_rows",
                              "zeros_tail"], ["head"], axis=0),
              node("Reshape", ["head", "latent_shape"], ["head_2d"]),
              node("Add", ["head_2d", "latent_init"], ["latent_final"]),
              node("Sub", ["steps", "text_rows"], ["eos_diff"]),
              node("Sub", ["eos_diff", "eos_offset"], ["is_eos"])]
    initializers.append(constant("latent_shape", [1, 32], INT64))
    inputs = [tensor("sequence", FLOAT, [1, 1, 32]), tensor("latent_init", FLOAT, [1, 32]),
              tensor("position", FLOAT, [1])]
    inputs += [tensor(f"{half}_cache{i}", FLOAT16, [1, CAPACITY, 16, 64]) for i in range(layers)
               for half in ("k", "v")]
    outputs = [tensor("latent_final", FLOAT, [1, 32]), tensor("is_eos", FLOAT, [1])] + outputs
    return model(nodes, inputs, outputs, initializers), states


def _pocket_state(layers, new_position=True):
    prefill, states = _state_prefill(layers, new_position)
    generate, _ = _state_generate(layers)
    return ModelFolder(functions={"prefill": prefill, "generate": generate},
                       manifest={"defaultFunction": "generate", "states": states})


def _mimi_encoder(output_type=FLOAT, shape=(1, 125, WIDTH)):
    nodes = [node("Reshape", ["audio", "frames_shape"], ["frames"]),
             node("ReduceMean", ["frames"], ["means"], axes=[1], keepdims=1),
             node("Range", ["zero_f", "frame_count", "one"], ["index_flat"]),
             node("Reshape", ["index_flat", "column_shape"], ["indices"]),
             node("Mul", ["means", "mean_channel"], ["mean_part"]),
             node("Mul", ["indices", "index_channel"], ["index_part"]),
             node("Add", ["mean_part", "index_part"], ["marks"]),
             node("Add", ["marks", "voice_channel"], ["rows"]),
             node("Reshape", ["rows", "out_shape"], ["rows_shaped"]),
             node("Cast", ["rows_shaped"], ["conditioning"], to=output_type)]

    def channel(c):
        return [[1.0 if i == c else 0.0 for i in range(WIDTH)]]

    initializers = [constant("frames_shape", [125, 1920], INT64), constant("zero_f", 0.0),
                    constant("frame_count", 125.0), constant("one", 1.0),
                    constant("column_shape", [125, 1], INT64), constant("mean_channel", channel(8)),
                    constant("index_channel", channel(9)), constant("voice_channel", channel(2)),
                    constant("out_shape", list(shape), INT64)]
    return ModelFolder(model(nodes, [tensor("audio", FLOAT, [1, 1, 240000])],
                             [tensor("conditioning", output_type, list(shape))], initializers))


@generator("pockettts")
def pockettts():
    pack = "pockettts/english"
    french = "pockettts/french_24l"
    return {
        f"{pack}/cond_step.mlmodelc": _conditioner(6, batched=False),
        f"{pack}/cond_prefill.mlmodelc": _conditioner(6, batched=True),
        f"{pack}/cond_prefill_ane.mlmodelc": _conditioner(6, batched=True, split=True),
        f"{pack}/flowlm_step_ane.mlmodelc": _flow_lm(6, split=True),
        f"{pack}/flowlm_step.mlmodelc": _flow_lm(6),
        f"{pack}/flow_decoder_fused.mlmodelc": _flow_decoder(),
        f"{pack}/mimi_decoder.mlmodelc": _mimi_decoder(),
        f"{pack}/pocket_state.mlmodelc": _pocket_state(6),
        f"{pack}/mimi_encoderv3.mlmodelc": _mimi_encoder(),
        f"{french}/cond_step.mlmodelc": _conditioner(24, batched=False),
        f"{french}/cond_prefill.mlmodelc": _conditioner(24, batched=True),
        f"{french}/flowlm_step.mlmodelc": _flow_lm(24),
        f"{french}/flow_decoder_fused.mlmodelc": _flow_decoder(),
        f"{french}/mimi_decoder.mlmodelc": _mimi_decoder(),
        f"{french}/pocket_state.mlmodelc": _pocket_state(24),
        "pocket_mimi_encoder_fp16": _mimi_encoder(FLOAT16),
        "pocket_mimi_encoder_flat": _mimi_encoder(shape=(125, WIDTH)),
        "pocket_flow_decoder_renamed": _flow_decoder("decoded"),
        "pocket_mimi_decoder_fp16": _mimi_decoder(FLOAT16),
        "pocket_state_no_new_position": _pocket_state(6, new_position=False),
    }



def _with_work(folder, output, work, seed):
    """`folder` with random-weight work of the real widths added to `output`: `work(g, weights)` builds it and
    returns a float value; its mean times zero is added, so the model still follows its marking rule.
    `weights(rows, columns)` makes a float16 matrix (cast up at load)."""
    from onnx_models.kokoro import Graph

    graph = folder.files["model"].graph
    rule = output + "_rule"
    for existing in graph.node:
        existing.output[:] = [rule if name == output else name for name in existing.output]
        existing.input[:] = [rule if name == output else name for name in existing.input]
    rng = np.random.default_rng(seed)
    g = Graph("real_width_")
    shared = {}

    def weights(rows, columns, key=None):
        """One matrix per key: the transformer layers share theirs, which keeps the files small."""
        if key in shared:
            return shared[key]
        name = g.name("w")
        values = rng.normal(0.0, 1.0 / math.sqrt(rows), size=(rows, columns)).astype(np.float16)
        g.initializers.append(numpy_helper.from_array(values, name))
        made = g.f32(name)
        if key is not None:
            shared[key] = made
        return made

    h = work(g, weights)
    zero = g.op("Mul", [g.op("ReduceMean", [h], keepdims=0), g.const(0.0)])
    output_type = next(o for o in graph.output if o.name == output).type.tensor_type.elem_type
    zero = g.op("Cast", [zero], to=output_type)
    g.nodes.append(node("Add", [rule, zero], [output]))
    graph.node.extend(g.nodes)
    graph.initializer.extend(g.initializers)
    return folder


def _transformer(g, weights, x, rows, layers):
    """`layers` pre-norm-free transformer layers of width 1,024 (16 heads of 64, MLP 4,096) over `rows` query
    rows, each attending to the 512 cached positions of its layer's cache."""
    for i in range(layers):
        cache = g.reshape(f"cache{i}", [2, CAPACITY, 16, 64])
        keys = g.op("Transpose", [g.squeeze(g.slice(cache, [0], [1], [0]), [0])], perm=[1, 2, 0])
        values = g.op("Transpose", [g.squeeze(g.slice(cache, [1], [2], [0]), [0])], perm=[1, 0, 2])
        q = g.op("Transpose", [g.reshape(g.op("MatMul", [x, weights(WIDTH, WIDTH, "q")]), [rows, 16, 64])],
                 perm=[1, 0, 2])
        scores = g.op("Softmax", [g.op("Mul", [g.op("MatMul", [q, keys]), g.const(0.125)])], axis=-1)
        attended = g.reshape(g.op("Transpose", [g.op("MatMul", [scores, values])], perm=[1, 0, 2]), [rows, WIDTH])
        x = g.op("Add", [x, g.op("MatMul", [attended, weights(WIDTH, WIDTH, "o")])])
        hidden = g.op("Tanh", [g.op("MatMul", [x, weights(WIDTH, 4 * WIDTH, "up")])])
        x = g.op("Tanh", [g.op("Add", [x, g.op("MatMul", [hidden, weights(4 * WIDTH, WIDTH, "down")])])])
    return x


def _real_conditioner(layers):
    def work(g, weights):
        return _transformer(g, weights, g.reshape("conditioning", [256, WIDTH]), 256, layers)
    return _with_work(_conditioner(layers, batched=True), _position_names(layers)[0], work, 11)


def _real_flow_lm(layers):
    def work(g, weights):
        sequence = g.reshape("sequence", [1, 32])  # NaN on the first step: read as zeros
        sequence = g.op("Where", [g.op("IsNaN", [sequence]), g.const(0.0), sequence])
        x = g.op("MatMul", [sequence, weights(32, WIDTH)])
        return _transformer(g, weights, x, 1, layers)
    return _with_work(_flow_lm(layers), "transformer_out", work, 12)


def _real_flow_decoder():
    def work(g, weights):
        latent = g.op("Mul", ["latent_init", g.const(1.0)])
        for _ in range(8):  # eight flow steps through one width-512 MLP
            h = g.op("Concat", [latent, "transformer_out"], axis=1)
            h = g.op("Tanh", [g.op("MatMul", [h, weights(32 + WIDTH, 512, "in")])])
            h = g.op("Tanh", [g.op("MatMul", [h, weights(512, 512, "mid")])])
            latent = g.op("Add", [latent, g.op("MatMul", [h, weights(512, 32, "out")])])
        return latent
    return _with_work(_flow_decoder(), "latent_final", work, 13)


def _real_mimi_decoder():
    def work(g, weights):
        x = g.op("MatMul", ["latent", weights(32, WIDTH)])
        rows, channels = 1, WIDTH
        for factor, out in ((2, 512), (8, 256), (6, 128), (5, 64), (4, 1)):
            for _ in range(3):  # a kernel-3 convolution's work at this width
                x = g.op("Tanh", [g.op("MatMul", [x, weights(channels, channels)])])
            x = g.reshape(g.op("MatMul", [x, weights(channels, factor * out)]), [rows * factor, out])
            rows, channels = rows * factor, out
        return x
    return _with_work(_mimi_decoder(), "audio", work, 14)


@generator("pockettts_real_width", on_request=True)
def pockettts_real_width():
    """The English pack's IO models with random work of the real widths (1,024-wide transformer layers over
    the 512-position caches, the width-512 flow MLP of eight steps, a Mimi stand-in upsampling x1,920 from
    1,024 channels), for the benchmark; the outputs still follow the marking rules."""
    pack = "pockettts_real_width/v2.1/english"
    return {
        f"{pack}/cond_prefill.mlmodelc": _real_conditioner(6),
        f"{pack}/flowlm_step.mlmodelc": _real_flow_lm(6),
        f"{pack}/flow_decoder_fused.mlmodelc": _real_flow_decoder(),
        f"{pack}/mimi_decoder.mlmodelc": _real_mimi_decoder(),
    }
