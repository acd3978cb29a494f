"""Tiny Chatterbox model sets whose audio spells the text ids back, so a fault anywhere shows in the samples.

chatterbox/ is a multilingual model folder: the four models (with the real folder names), tables/tables.safetensors,
tables/voice-default.safetensors (4 conditioning rows, no prompt), tables/voice-prompt150.safetensors (150 prompt
tokens 1000 + i) and the tokenizer file. The decoder keeps LAYERS = 3 layers of [2, 1, 1024, 2] Float16 caches
(the engine reads the layer count and size from the state; the real model has 30 of [2, 16, 1024, 64]).

Tables: "text_emb" row t has [0] = t, "speech_emb" [1] = t, "text_pos_emb" [2] = j, "speech_pos_emb" [3] = j, the
voice's "t3_cond_emb" [4] = 1.

  prefill  reads C (rows with [4] = 1), L ("input_len") and the text ids ([0] of batch row 0). The script is the
           ids between the start and stop tokens, then −1 (for the stop token 6562). "kv_v": the script at
           positions 0… of the last layer, C at layer 0 position 0; "kv_k": 101 at layer 0 position L − 1;
           "logits" 30 on script[0] (conditioned row; the unconditioned row is 0); "align_attn" one-hot at C.
  decode   c = "kv_k_0" at "cur_len" − 1: "logits" 30 on script[c − 100] + e, c + 1 written at "cur_len" into
           "kv_k_0" (the other caches pass their rows); "align_attn" one-hot at C + c − 100. e is 0 when the
           step's "inputs_embeds" is right: both batch rows the speech row of the last token, script[c − 101],
           plus the speech position row c − 100 (Nano: one row, the token's alone); else the distance from it,
           so a wrong, shifted or missing row changes every token after it.
  flow     "mel" channel 0, frame f = tokens[f / 2] / 8192 below 2 × "token_len"; channels 1–4 hold "z"
           (channel 0), "prompt_feat" (value 0 of each frame), "embedding"[0] and "prompt_len".
  vocoder  "audio" sample i = "mel" channel 0, frame i / 480.

So sample 960j + 959 × 8192 is speech token j. chatterbox_variants/ holds broken prefills and decoders:
prefill_stop_first (logits on 6562), prefill_nan (a NaN logit), prefill_no_logits, decode_no_logits,
decode_nan, flow_nan (a NaN mel value), prefill_flat and decode_flat (logits 0 on tokens 0–3 and −100 elsewhere in
both rows, so every draw is the sampler's; nano_prefill_flat and nano_decode_flat alike, with the stop token
among the even ones), and decode_held (attention that follows the text up to text position
HELD_AT and stays there, with logits on 11 and 10 by turns).
"""
import json
import struct

import numpy as np

from onnx_models.folder import DataFile, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, node, tensor
from onnx_models.kokoro import Graph

LAYERS = 3
HEADS = 1
HEAD_DIM = 2
STOP = 6562
COND_ROWS = 4
HELD_AT = 19  # the text position where decode_held keeps its attention


class Dims:
    """The shapes of one variant: the multilingual model has two batch rows (guidance), Nano one."""

    def __init__(self, nano):
        self.nano = nano
        self.batch = 1 if nano else 2
        self.context = 1536 if nano else 1024
        self.prefill = 512 if nano else 256
        self.hidden = 768 if nano else 1024
        self.vocab = 6563 if nano else 8194
        self.cache = [self.batch, HEADS, self.context, HEAD_DIM]


MULTILINGUAL = Dims(False)
NANO = Dims(True)
CONTEXT = MULTILINGUAL.context
PREFILL = MULTILINGUAL.prefill
HIDDEN = MULTILINGUAL.hidden
VOCAB = MULTILINGUAL.vocab


def safetensors(tensors):
    """tensors: name -> (dtype text, numpy array)."""
    header, data = {}, b""
    for name, (dtype, array) in tensors.items():
        raw = array.tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    text = json.dumps(header).encode()
    return DataFile(struct.pack("<Q", len(text)) + text + data)


def marked(rows, column, values, dtype=np.float16, width=HIDDEN):
    table = np.zeros((rows, width), dtype=dtype)
    table[:, column] = values
    return table


def tables_file():
    return safetensors({
        "text_emb": ("F16", marked(2454, 0, np.arange(2454))),
        "speech_emb": ("F16", marked(VOCAB, 1, np.arange(VOCAB))),
        "text_pos_emb": ("F16", marked(PREFILL, 2, np.arange(PREFILL))),
        "speech_pos_emb": ("F16", marked(CONTEXT, 3, np.arange(CONTEXT))),
    })


def voice_file(prompt_tokens, width=HIDDEN):
    cond = np.zeros((1, COND_ROWS, width), dtype=np.float32)
    cond[0, :, 4] = 1
    feat = np.zeros((1, 2 * prompt_tokens, 80), dtype=np.float32)
    feat[0, :, 0] = np.arange(2 * prompt_tokens) + 0.5
    embedding = np.zeros((1, 192), dtype=np.float32)
    embedding[0, 0] = 0.25
    return safetensors({
        "t3_cond_emb": ("F32", cond),
        "prompt_feat": ("F32", feat),
        "prompt_token": ("I32", (1000 + np.arange(prompt_tokens, dtype=np.int32)).reshape(1, prompt_tokens)),
        "embedding": ("F32", embedding),
    })


def tokenizer_file():
    """Letters a–z are ids 10–35 (a lone scalar each, no merges); "[SPACE]" 2, "[en]" 3, "[fr]" 4."""
    vocab = {"[UNK]": 1, "[SPACE]": 2, "[en]": 3, "[fr]": 4}
    vocab.update({chr(ord("a") + i): 10 + i for i in range(26)})
    added = [{"content": c, "id": vocab[c]} for c in ("[SPACE]", "[en]", "[fr]")]
    return DataFile(json.dumps({"model": {"vocab": vocab, "merges": []}, "added_tokens": added}))


def layer_onehot(g, layer, length, dims=MULTILINGUAL):
    values = np.zeros([LAYERS, dims.batch, HEADS, length, HEAD_DIM], dtype=np.float32)
    values[layer, 0, 0, 0, 0] = 1
    return g.const(values.tolist())


def logits_on(g, target, broken=None, dims=MULTILINGUAL):
    """[batch, 1, vocab]: 30 at target in the (conditioned) first row; "flat": 0 on tokens 0–3 (and on Nano, which
    has no monitor to end a run, on the stop token) and −100 elsewhere in every row, whatever the target."""
    if broken == "flat":
        flat = np.full([dims.batch, 1, dims.vocab], -100.0, dtype=np.float32)
        flat[:, :, 0:4] = 0
        if dims.nano:
            flat[:, :, STOP] = 0
        return g.op("Add", [g.const(flat.tolist()), g.op("Mul", [target, g.const(0.0)])])
    vocab = g.const(np.arange(dims.vocab, dtype=np.float32).tolist())
    hot = g.op("Mul", [g.f32(g.op("Equal", [vocab, target])), g.const(30.0)])
    if broken == "nan":
        hot = g.op("Add", [hot, g.const([float("nan")] * dims.vocab)])
    if dims.batch == 1:
        return g.reshape(hot, [1, 1, dims.vocab])
    rows = g.op("Concat", [hot, g.const([0.0] * dims.vocab)], axis=0)
    return g.reshape(rows, [2, 1, dims.vocab])


def stop_when_negative(g, value):
    return g.op("Where", [g.op("Less", [value, g.const(0.0)]), g.const(float(STOP)), value])


def prefill(variant=None, dims=MULTILINGUAL):
    """The multilingual text runs from C + 1 (after the start token) to L − 4 (before the stop token and the two
    start-of-speech rows); Nano's from C to L − 2 (before its one start-of-speech row)."""
    g = Graph("p_")
    e0 = g.squeeze(g.slice("inputs_embeds", [0], [1], [0]), [0])

    def column(i):
        return g.squeeze(g.slice(e0, [i], [i + 1], [1]), [1])

    ids, marks = column(0), column(4)
    c = g.op("ReduceSum", [marks, g.const([0], INT64)], keepdims=1)
    length = g.f32("input_len")
    k = g.const(np.arange(dims.context, dtype=np.float32).tolist())
    skip, tail = (0.0, 1.0) if dims.nano else (1.0, 4.0)
    last = float(dims.prefill - 1)
    index = g.op("Cast", [g.op("Min", [g.op("Add", [g.op("Add", [c, g.const(skip)]), k]), g.const(last)])], to=INT64)
    values = g.op("Gather", [ids, index], axis=0)
    limit = g.op("Sub", [g.op("Sub", [length, c]), g.const(tail)])
    script = g.op("Where", [g.op("Less", [k, limit]), values, g.const(-1.0)])
    g.nodes.append(node(
        "Add", [g.op("Mul", [g.reshape(script, [1, 1, 1, dims.context, 1]), layer_onehot(g, LAYERS - 1, 1, dims)]),
                g.op("Mul", [g.reshape(c, [1, 1, 1, 1, 1]), layer_onehot(g, 0, dims.context, dims)])], ["kv_v"]))
    at_end = g.f32(g.op("Equal", [k, g.op("Sub", [length, g.const(1.0)])]))
    g.nodes.append(node(
        "Mul", [g.reshape(g.op("Mul", [at_end, g.const(101.0)]), [1, 1, 1, dims.context, 1]),
                layer_onehot(g, 0, 1, dims)], ["kv_k"]))
    first = g.slice(script, [0], [1], [0])
    target = g.const([float(STOP)]) if variant == "stop_first" else stop_when_negative(g, first)
    logits = logits_on(g, target, variant if variant in ("nan", "flat") else None, dims)
    logits_name = "spare" if variant == "no_logits" else "logits"
    g.nodes.append(node("Identity", [logits], [logits_name]))
    outputs = [tensor(logits_name, FLOAT, [dims.batch, 1, dims.vocab])]
    if not dims.nano:
        attention = g.f32(g.op("Equal", [k, c]))
        g.nodes.append(node("Expand", [attention, g.const([3, 2, dims.context], INT64)], ["align_attn"]))
        outputs.append(tensor("align_attn", FLOAT, [3, 2, dims.context]))
    cache = [LAYERS, dims.batch, HEADS, dims.context, HEAD_DIM]
    outputs += [tensor("kv_k", FLOAT, cache), tensor("kv_v", FLOAT, cache)]
    return g.build([tensor("inputs_embeds", FLOAT, [dims.batch, dims.prefill, dims.hidden]),
                    tensor("input_len", INT32, [1])], outputs)


def step_input_error(g, token, position, dims):
    """[1]: how far the step's "inputs_embeds" is from what it must be, 0 when it is right. Batch row 0 must be
    the speech row of `token` ([1]) plus, on the multilingual model, the speech position row of `position`
    ([3]), and nothing else; the multilingual model's second batch row must equal the first."""
    rows = g.reshape("inputs_embeds", [dims.batch, dims.hidden])
    first = g.squeeze(g.slice(rows, [0], [1], [0]), [0])

    def magnitude(x):
        return g.reshape(g.op("ReduceSum", [g.op("Abs", [x])], keepdims=0), [1])

    marks = [(1, token)] if dims.nano else [(1, token), (3, position)]
    error = magnitude(first)  # then less the marked columns' own magnitudes: what lies elsewhere
    for column, expected in marks:
        value = g.slice(first, [column], [column + 1], [0])
        error = g.op("Add", [g.op("Sub", [error, magnitude(value)]), magnitude(g.op("Sub", [value, expected]))])
    if not dims.nano:
        error = g.op("Add", [error, magnitude(g.op("Sub", [rows, first]))])
    return error


def decode(variant=None, dims=MULTILINGUAL):
    g = Graph("d_")
    cur = g.op("Cast", ["cur_len"], to=INT64)

    def flat(state):
        return g.reshape(g.slice(g.f32(state), [0, 0, 0, 0], [1, 1, dims.context, 1], [0, 1, 2, 3]), [dims.context])

    keys = flat("kv_k_0")
    c = g.op("Gather", [keys, g.op("Sub", [cur, g.const([1], INT64)])], axis=0)
    s = g.op("Sub", [c, g.const(100.0)])

    def script_at(position):
        index = g.op("Cast", [g.op("Clip", [position, g.const(0.0), g.const(float(dims.context - 1))])], to=INT64)
        return g.op("Gather", [flat(f"kv_v_{LAYERS - 1}"), index], axis=0)

    value = script_at(s)
    if variant is None:
        value = g.op("Add", [value, step_input_error(g, script_at(g.op("Sub", [s, g.const(1.0)])), s, dims)])
    if variant == "held":
        # Letters "b" (11) and "a" (10) by turns, so neither the script's end nor a repeated token stops it.
        half = g.op("Floor", [g.op("Div", [s, g.const(2.0)])])
        value = g.op("Add", [g.const(10.0), g.op("Sub", [s, g.op("Mul", [half, g.const(2.0)])])])
    logits = logits_on(g, stop_when_negative(g, value), variant if variant in ("nan", "flat") else None, dims)
    logits_name = "spare" if variant == "no_logits" else "logits"
    g.nodes.append(node("Identity", [logits], [logits_name]))
    inputs = [tensor("inputs_embeds", FLOAT, [dims.batch, 1, dims.hidden]), tensor("cur_len", INT32, [1])]
    outputs = [tensor(logits_name, FLOAT, [dims.batch, 1, dims.vocab])]
    if not dims.nano:
        cond = g.slice(flat("kv_v_0"), [0], [1], [0])
        k = g.const(np.arange(dims.context, dtype=np.float32).tolist())
        position = g.op("Min", [s, g.const(float(HELD_AT))]) if variant == "held" else s
        attention = g.f32(g.op("Equal", [k, g.op("Add", [cond, position])]))
        g.nodes.append(node("Expand", [attention, g.const([3, 1, dims.context], INT64)], ["align_attn"]))
        outputs.append(tensor("align_attn", FLOAT, [3, 1, dims.context]))
    onehot = np.zeros([dims.batch, HEADS, 1, HEAD_DIM], dtype=np.float32)
    onehot[0, 0, 0, 0] = 1
    next_key = g.op("Mul", [g.reshape(g.op("Add", [c, g.const(1.0)]), [1, 1, 1, 1]), g.const(onehot.tolist())])
    g.nodes.append(node("Cast", [next_key], ["kv_k_0_out"], to=FLOAT16))
    states = []
    for layer in range(LAYERS):
        for kind in ("k", "v"):
            name = f"kv_{kind}_{layer}"
            inputs.append(tensor(name, FLOAT16, dims.cache))
            outputs.append(tensor(f"{name}_out", FLOAT16, [dims.batch, HEADS, 1, HEAD_DIM]))
            states.append({"name": name, "input": name, "output": f"{name}_out",
                           "update": {"axis": 2, "position": "cur_len"}})
            if name != "kv_k_0":
                g.nodes.append(node("Gather", [name, cur], [f"{name}_out"], axis=2))
    return g.build(inputs, outputs, manifest={"states": states})


def flow(tokens=500, variant=None):
    frames = 2 * tokens
    g = Graph("f_")
    t = g.reshape(g.f32("tokens"), [tokens])
    f = g.const(np.arange(frames, dtype=np.float32).tolist())
    source = g.op("Cast", [g.op("Floor", [g.op("Div", [f, g.const(2.0)])])], to=INT64)
    valid = g.op("Less", [f, g.op("Mul", [g.f32("token_len"), g.const(2.0)])])
    ch0 = g.op("Where", [valid, g.op("Div", [g.op("Gather", [t, source], axis=0), g.const(8192.0)]), g.const(0.0)])
    if variant == "nan":
        ch0 = g.op("Add", [ch0, g.const([float("nan")] + [0.0] * (frames - 1))])
    ch1 = g.reshape(g.slice("z", [0, 0], [1, 1], [0, 1]), [frames])
    ch2 = g.reshape(g.slice("prompt_feat", [0, 0], [1, 1], [0, 2]), [frames])
    ch3 = g.op("Expand", [g.reshape(g.slice("embedding", [0, 0], [1, 1], [0, 1]), [1]), g.const([frames], INT64)])
    ch4 = g.op("Expand", [g.f32("prompt_len"), g.const([frames], INT64)])
    rows = [g.reshape(ch, [1, frames]) for ch in (ch0, ch1, ch2, ch3, ch4)]
    rows.append(g.const(np.zeros((75, frames), dtype=np.float32).tolist()))
    g.nodes.append(node(
        "Reshape", [g.op("Concat", rows, axis=0), g.const([1, 80, frames], INT64)], ["mel"]))
    return g.build([tensor("tokens", INT32, [1, tokens]), tensor("token_len", INT32, [1]),
                    tensor("prompt_len", INT32, [1]), tensor("prompt_feat", FLOAT, [1, frames, 80]),
                    tensor("embedding", FLOAT, [1, 192]), tensor("z", FLOAT, [1, 80, frames])],
                   [tensor("mel", FLOAT, [1, 80, frames])])


def vocoder(frames=1000):
    samples = frames * 480
    g = Graph("v_")
    ch0 = g.reshape(g.slice("mel", [0, 0], [1, 1], [0, 1]), [frames, 1])
    audio = g.reshape(g.op("Expand", [ch0, g.const([frames, 480], INT64)]), [1, samples])
    # The phases and the noise take part (times 0), so the runtime keeps both inputs.
    extra = g.op("Add", [g.op("ReduceSum", ["phase_vec"], keepdims=0), g.op("ReduceSum", ["noise"], keepdims=0)])
    g.nodes.append(node(
        "Add", [audio, g.op("Mul", [extra, g.const(0.0)])], ["audio"]))
    return g.build([tensor("mel", FLOAT, [1, 80, frames]), tensor("phase_vec", FLOAT, [1, 9, 1]),
                    tensor("noise", FLOAT, [1, 9, samples])], [tensor("audio", FLOAT, [1, samples])])


@generator("chatterbox")
def chatterbox():
    return {
        "chatterbox/T3-Prefill-T256-M1024-fp16.mlmodelc": prefill(),
        "chatterbox/T3-Decode-M1024-fp16-stateful.mlmodelc": decode(),
        "chatterbox/Flow-N500-fp16.mlmodelc": flow(),
        "chatterbox/HiFT-T1000-fp16.mlmodelc": vocoder(),
        "chatterbox/tables/tables.safetensors": tables_file(),
        "chatterbox/tables/voice-default.safetensors": voice_file(0),
        "chatterbox/tables/voice-prompt150.safetensors": voice_file(150),
        "chatterbox/tokenizer/grapheme_mtl_merged_expanded_v1.json": tokenizer_file(),
        "chatterbox_variants/prefill_stop_first": prefill("stop_first"),
        "chatterbox_variants/prefill_nan": prefill("nan"),
        "chatterbox_variants/prefill_no_logits": prefill("no_logits"),
        "chatterbox_variants/decode_no_logits": decode("no_logits"),
        "chatterbox_variants/decode_nan": decode("nan"),
        "chatterbox_variants/flow_nan": flow(variant="nan"),
        "chatterbox_variants/prefill_flat": prefill("flat"),
        "chatterbox_variants/decode_flat": decode("flat"),
        "chatterbox_variants/decode_held": decode("held"),
    }


def nano_tokenizer_files():
    """Letters a–z are ids 10–35 as byte symbols (no merges), "." is 1, the space symbol "Ġ" 2; the added token
    "<x>" is 40."""
    vocab = {".": 1, "\u0120": 2}
    vocab.update({chr(ord("a") + i): 10 + i for i in range(26)})
    return {
        "chatterbox-nano/tokenizer/vocab.json": DataFile(json.dumps(vocab)),
        "chatterbox-nano/tokenizer/merges.txt": DataFile("#version: 0.2\n"),
        "chatterbox-nano/tokenizer/added_tokens.json": DataFile(json.dumps({"<x>": 40})),
    }


@generator("chatterbox_nano")
def chatterbox_nano():
    """chatterbox-nano/: the Nano folder alike ([1, 512, 768] prefill, one batch row, 6563 logits, no attention
    outputs), with the flow and vocoder of both capacities and a 50,276-row text table."""
    made = {
        "chatterbox-nano/T3Nano-Prefill-T512-M1536-fp16.mlmodelc": prefill(dims=NANO),
        "chatterbox-nano/T3Nano-Decode-M1536-fp16-stateful.mlmodelc": decode(dims=NANO),
        "chatterbox-nano/FlowMean-N500-fp16.mlmodelc": flow(500),
        "chatterbox-nano/HiFT-T1000-fp16.mlmodelc": vocoder(1000),
        "chatterbox-nano/FlowMean-N1000-fp16.mlmodelc": flow(1000),
        "chatterbox-nano/HiFT-T2000-fp16.mlmodelc": vocoder(2000),
        "chatterbox-nano/tables/tables.safetensors": safetensors({
            "text_emb": ("F16", marked(50276, 0, np.arange(50276), width=768)),
            "speech_emb": ("F16", marked(6563, 1, np.arange(6563), width=768)),
        }),
        "chatterbox-nano/tables/voice-default.safetensors": voice_file(0, width=768),
        "chatterbox_variants/nano_decode_nan": decode("nan", NANO),
        "chatterbox_variants/nano_prefill_flat": prefill("flat", NANO),
        "chatterbox_variants/nano_decode_flat": decode("flat", NANO),
    }
    made.update(nano_tokenizer_files())
    return made
