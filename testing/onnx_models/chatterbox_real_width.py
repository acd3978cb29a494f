"""The Chatterbox sets at the real models' widths, with random weights, for the benchmark (on request only).

chatterbox_real_width/ holds a multilingual folder (multilingual/) and a Nano folder (nano/), named and laid out
as the tiny sets of chatterbox.py, whose tables, voices and tokenizers they carry. Every model still follows its
tiny rule (so a call stops where the text ends and the audio spells the ids back), and adds the work of a real
model of its size, whose result is added times zero:

  prefill  30 pre-norm decoder layers of width 1024 (16 heads of 64, causal attention, gated SiLU MLP of 4096)
           over the [2, 256, 1024] batch and a 1024 x 8194 logits head on the last row; the layers' keys and values
           padded to the context are the "kv_k" and "kv_v" outputs ([30, 2, 16, 1024, 64] float32), with the
           tiny rule's marks scattered into them. Nano: 12 layers of 768 (12 heads, MLP 3072) over
           [1, 512, 768], context 1536, a 768 x 6563 head.
  decode   the same layers on one row: each attends to its Float16 cache up to "cur_len" (cast to float) and its
           new key and value, which it returns as the row to write at "cur_len" (kv_k_0 keeps the rule's mark).
  flow     a token embedding of 512, six convolutions of 512 over the tokens, doubled to the frames, and an
           estimator of three convolutions of 256 over [noise, mean, prompt features] run for 10 steps (Nano's
           mean flow: 2).
  vocoder  HiFT's upsampling stack: a convolution to 512 channels, transposed convolutions by 8, 5 and 3 to
           256, 128 and 64 channels with a residual convolution after each, and a 64 -> 18 output convolution
           over 480 samples a frame; the harmonic noise through a 1 x 1 convolution.

The decode models have their own weights in every layer (the multilingual one 500 M parameters, 2 GB of float32),
so a step reads as many weight bytes as the real model's: they go into the folder's "weights.bin" one tensor at a
time as the folder is written, so the generator never holds more than one. The prefill's layers share one set of
weights: its arithmetic (each layer's, over 512 or 256 rows a weight) and not the weights' bytes bound its time.
"""
import numpy as np
from onnx import TensorProto, numpy_helper

from onnx_models import chatterbox as tiny
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import BOOL, FLOAT, FLOAT16, INT32, INT64, model, node, tensor
from onnx_models.kokoro import Graph


class Widths:
    def __init__(self, dims, layers, heads, mlp, flow_steps):
        self.dims = dims
        self.layers = layers
        self.heads = heads
        self.head_dim = dims.hidden // heads
        self.mlp = mlp
        self.flow_steps = flow_steps
        self.cache = [dims.batch, heads, dims.context, self.head_dim]


MULTILINGUAL = Widths(tiny.MULTILINGUAL, layers=30, heads=16, mlp=4096, flow_steps=10)
NANO = Widths(tiny.NANO, layers=12, heads=12, mlp=3072, flow_steps=2)


def deviation(shape):
    """1 / sqrt(fan-in) of a matrix [in, out] or a convolution [out, in, kernel]."""
    return 1.0 / np.sqrt(shape[0] if len(shape) == 2 else np.prod(shape[1:]))


def weight(g, rng, shape, scale=None):
    name = g.name("w")
    std = scale if scale is not None else deviation(shape)
    g.initializers.append(numpy_helper.from_array(rng.normal(0.0, std, size=shape).astype(np.float32), name))
    return name


class StreamedWeights:
    """Float32 initializers kept in the model folder's "weights.bin", each made from its own seed only while the
    folder is written (at offsets aligned to 64 KiB, which lets the runtime map them)."""

    FILE = "weights.bin"
    ALIGN = 1 << 16

    def __init__(self, seed):
        self.pending = []
        self.size = 0
        self.seed = seed

    def add(self, g, shape):
        name = g.name("w")
        tensor_proto = TensorProto(name=name, data_type=FLOAT, dims=list(shape))
        tensor_proto.data_location = TensorProto.EXTERNAL
        length = 4 * int(np.prod(shape))
        for key, value in (("location", self.FILE), ("offset", str(self.size)), ("length", str(length))):
            entry = tensor_proto.external_data.add()
            entry.key, entry.value = key, value
        g.initializers.append(tensor_proto)
        self.pending.append((self.size, tuple(shape), self.seed + len(self.pending)))
        self.size = -(-(self.size + length) // self.ALIGN) * self.ALIGN
        return name

    def write(self, path):
        with open(path, "wb") as out:
            for offset, shape, seed in self.pending:
                values = np.random.default_rng(seed).normal(0.0, deviation(shape), size=shape).astype(np.float32)
                out.seek(offset)
                out.write(values.tobytes())
            out.truncate(self.size)


class StreamedModelFolder(ModelFolder):
    def __init__(self, folder, weights):
        super().__init__(model=folder.files["model"], manifest=folder.manifest)
        self.weights = weights

    def write(self, target):
        super().write(target)
        self.weights.write(f"{target}/{StreamedWeights.FILE}")


def layer_weights(g, w, seed, streamed=None, head=False):
    """One layer's matrices (in `streamed` when given) and its norm; with `head`, the logits head too."""
    rng = np.random.default_rng(seed)
    width = w.dims.hidden

    def matrix(shape):
        return streamed.add(g, shape) if streamed else weight(g, rng, shape)

    made = {key: matrix((width, width)) for key in ("q", "k", "v", "o")}
    made["gate"] = matrix((width, w.mlp))
    made["up"] = matrix((width, w.mlp))
    made["down"] = matrix((w.mlp, width))
    made["gamma"] = g.const(np.ones(width, dtype=np.float32))
    made["beta"] = g.const(np.zeros(width, dtype=np.float32))
    if head:
        made["head"] = matrix((width, w.dims.vocab))
    return made


def norm(g, x, p):
    return g.op("LayerNormalization", [x, p["gamma"], p["beta"]], axis=-1)


def heads(g, x, matrix, w):
    """[B, T, width] · matrix as [B, heads, T, 64]."""
    split = g.reshape(g.op("MatMul", [x, matrix]), [w.dims.batch, -1, w.heads, w.head_dim])
    return g.op("Transpose", [split], perm=[0, 2, 1, 3])


def decoder_layer(g, x, p, w, past=None, mask=None):
    """One pre-norm layer; returns its output and the new keys and values [B, heads, T, 64]."""
    h = norm(g, x, p)
    q, k, v = (heads(g, h, p[key], w) for key in ("q", "k", "v"))
    keys, values = k, v
    if past is not None:
        keys = g.op("Concat", [past[0], k], axis=2)
        values = g.op("Concat", [past[1], v], axis=2)
    scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [keys], perm=[0, 1, 3, 2])]),
                          g.const(float(1.0 / np.sqrt(w.head_dim)))])
    if mask is not None:
        scores = g.op("Add", [scores, mask])
    attended = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), values])
    merged = g.reshape(g.op("Transpose", [attended], perm=[0, 2, 1, 3]), [w.dims.batch, -1, w.dims.hidden])
    x = g.op("Add", [x, g.op("MatMul", [merged, p["o"]])])
    h = norm(g, x, p)
    gate = g.op("MatMul", [h, p["gate"]])
    inner = g.op("Mul", [g.op("Mul", [gate, g.op("Sigmoid", [gate])]), g.op("MatMul", [h, p["up"]])])
    return g.op("Add", [x, g.op("MatMul", [inner, p["down"]])]), k, v


def zero_added(g, rule, work, out, element_type=FLOAT):
    """out = rule + 0 × mean(work): the rule's values, after the work has been done."""
    zero = g.op("Mul", [g.op("ReduceMean", [work], keepdims=0), g.const(0.0)])
    if element_type != FLOAT:
        zero = g.op("Cast", [zero], to=element_type)
    g.nodes.append(node("Add", [rule, zero], [out]))


def rename_output(folder, name):
    """Points the tiny graph's output `name` at `name`_rule, so new nodes can make `name` from it."""
    graph = folder.files["model"].graph
    rule = name + "_rule"
    for existing in graph.node:
        existing.output[:] = [rule if value == name else value for value in existing.output]
        existing.input[:] = [rule if value == name else value for value in existing.input]
    return rule


def extend(folder, g):
    graph = folder.files["model"].graph
    graph.node.extend(g.nodes)
    graph.initializer.extend(g.initializers)
    return folder


def prefill(w):
    """The tiny prefill, whose "kv_k", "kv_v" and "logits" become the real layers' with the rule's marks."""
    dims = w.dims
    g = Graph("rp_")
    x = "inputs_embeds"
    p = layer_weights(g, w, seed=1, head=True)
    steps = dims.prefill
    mask = g.const(np.triu(np.full((steps, steps), -1e9, dtype=np.float32), k=1).reshape(1, 1, steps, steps))
    keys, values = [], []
    for _ in range(w.layers):
        x, k, v = decoder_layer(g, x, p, w, mask=mask)
        keys.append(g.unsqueeze(k, [0]))
        values.append(g.unsqueeze(v, [0]))
    last = g.op("Sub", [g.op("Cast", ["input_len"], to=INT64), g.const([1], INT64)])
    row = g.op("Gather", [norm(g, x, p), last], axis=1)
    logits = g.op("MatMul", [row, p["head"]])
    # The tiny rule's "kv_k" and "kv_v" (batch row 0, head 0, value 0) are scattered into the real ones over the
    # window: the script of its last layer into the last real layer, C at layer 0 position 0, the mark at L − 1;
    # then the caches are padded with zeros to the context.
    folder = tiny.prefill(dims=dims)
    for name in ("kv_k", "kv_v"):
        rename_output(folder, name)
    logits_rule = rename_output(folder, "logits")

    def rule_row(name, layer, length):
        return g.reshape(g.slice(name + "_rule", [layer, 0, 0, 0, 0], [layer + 1, 1, 1, length, 1],
                                 [0, 1, 2, 3, 4]), [length])

    script_at = np.zeros([steps + 1, 5], dtype=np.int64)
    script_at[:steps, 0] = w.layers - 1
    script_at[:steps, 3] = np.arange(steps)
    marks = g.op("Concat", [rule_row("kv_v", tiny.LAYERS - 1, steps), rule_row("kv_v", 0, 1)], axis=0)
    marked_values = g.op("ScatterND", [g.op("Concat", values, axis=0), g.const(script_at, INT64), marks])
    key_at = g.reshape(g.op("Concat", [g.const([0, 0, 0], INT64), last, g.const([0], INT64)], axis=0), [1, 5])
    key_mark = g.op("Gather", [rule_row("kv_k", 0, dims.context), last], axis=0)
    marked_keys = g.op("ScatterND", [g.op("Concat", keys, axis=0), key_at, key_mark])
    pads = g.const([0, 0, 0, 0, 0, 0, 0, 0, dims.context - steps, 0], INT64)
    g.nodes.append(node("Pad", [marked_keys, pads], ["kv_k"]))
    g.nodes.append(node("Pad", [marked_values, pads], ["kv_v"]))
    cache = [w.layers, dims.batch, w.heads, dims.context, w.head_dim]
    zero_added(g, logits_rule, logits, "logits")
    graph = folder.files["model"].graph
    for output in graph.output:
        if output.name in ("kv_k", "kv_v"):
            del output.type.tensor_type.shape.dim[:]
            output.type.tensor_type.shape.dim.extend(tensor(output.name, FLOAT, cache).type.tensor_type.shape.dim)
    return extend(folder, g)


def decode(w):
    """The tiny decode's rule on the real caches, beside the real layers' step."""
    dims = w.dims
    g = Graph("rd_")
    cur = g.op("Cast", ["cur_len"], to=INT64)

    def flat(state):
        return g.reshape(g.f32(g.slice(state, [0, 0, 0, 0], [1, 1, dims.context, 1], [0, 1, 2, 3])),
                         [dims.context])

    keys0 = flat("kv_k_0")
    c = g.op("Gather", [keys0, g.op("Sub", [cur, g.const([1], INT64)])], axis=0)
    s = g.op("Sub", [c, g.const(100.0)])
    index = g.op("Cast", [g.op("Clip", [s, g.const(0.0), g.const(float(dims.context - 1))])], to=INT64)
    value = g.op("Gather", [flat(f"kv_v_{w.layers - 1}"), index], axis=0)
    rule_logits = tiny.logits_on(g, tiny.stop_when_negative(g, value), None, dims)

    streamed = StreamedWeights(seed=100)
    head = streamed.add(g, (dims.hidden, dims.vocab))
    x = "inputs_embeds"
    zero = g.const([0], INT64)
    inputs = [tensor("inputs_embeds", FLOAT, [dims.batch, 1, dims.hidden]), tensor("cur_len", INT32, [1])]
    outputs = [tensor("logits", FLOAT, [dims.batch, 1, dims.vocab])]
    if not dims.nano:
        cond = g.slice(flat("kv_v_0"), [0], [1], [0])
        k = g.const(np.arange(dims.context, dtype=np.float32).tolist())
        attention = g.f32(g.op("Equal", [k, g.op("Add", [cond, s])]))
        g.nodes.append(node("Expand", [attention, g.const([3, 1, dims.context], INT64)], ["align_attn"]))
        outputs.append(tensor("align_attn", FLOAT, [3, 1, dims.context]))
    mark = np.zeros([dims.batch, w.heads, 1, w.head_dim], dtype=np.float32)
    mark[0, 0, 0, 0] = 1
    states = []
    for layer in range(w.layers):
        past = [g.f32(g.op("Slice", [f"kv_{kind}_{layer}", zero, cur, g.const([2], INT64)])) for kind in "kv"]
        p = layer_weights(g, w, 1, streamed)
        x, new_k, new_v = decoder_layer(g, x, p, w, past=past)
        if layer == 0:
            new_k = g.op("Where", [g.op("Cast", [g.const(mark)], to=BOOL), g.op("Add", [c, g.const(1.0)]), new_k])
        for kind, new in (("k", new_k), ("v", new_v)):
            name = f"kv_{kind}_{layer}"
            g.nodes.append(node("Cast", [new], [f"{name}_out"], to=FLOAT16))
            inputs.append(tensor(name, FLOAT16, w.cache))
            outputs.append(tensor(f"{name}_out", FLOAT16, [dims.batch, w.heads, 1, w.head_dim]))
            states.append({"name": name, "input": name, "output": f"{name}_out",
                           "update": {"axis": 2, "position": "cur_len"}})
    logits = g.op("MatMul", [norm(g, x, p), head])
    zero_added(g, rule_logits, logits, "logits")
    folder = ModelFolder(model(g.nodes, inputs, outputs, g.initializers, check=False), manifest={"states": states})
    return StreamedModelFolder(folder, streamed)


def conv(g, rng, x, channels_in, channels_out, kernel, pads=None):
    w = weight(g, rng, (channels_out, channels_in, kernel))
    pad = kernel // 2 if pads is None else pads
    return g.op("Conv", [x, w, g.const(np.zeros(channels_out, dtype=np.float32).tolist())], pads=[pad, pad])


def flow(tokens, steps):
    frames = 2 * tokens
    folder = tiny.flow(tokens)
    rule = rename_output(folder, "mel")
    g = Graph("rf_")
    rng = np.random.default_rng(3)
    ids = g.op("Clip", [g.op("Cast", ["tokens"], to=INT64), g.const(0, INT64), g.const(6560, INT64)])
    table = weight(g, rng, (6561, 512), scale=1.0)
    x = g.op("Transpose", [g.op("Gather", [table, ids], axis=0)], perm=[0, 2, 1])  # [1, 512, tokens]
    for _ in range(6):
        x = g.op("Add", [x, g.op("Relu", [conv(g, rng, x, 512, 512, 3)])])
    doubled = g.op("Expand", [g.unsqueeze(x, [3]), g.const([1, 512, tokens, 2], INT64)])
    mean = conv(g, rng, g.reshape(doubled, [1, 512, frames]), 512, 80, 1)
    prompt = g.op("Transpose", ["prompt_feat"], perm=[0, 2, 1])
    speaker = g.unsqueeze(g.op("MatMul", ["embedding", weight(g, rng, (192, 80))]), [2])
    x = "z"
    for _ in range(steps):
        h = g.op("Concat", [g.op("Add", [x, speaker]), mean, prompt], axis=1)
        h = g.op("Relu", [conv(g, rng, h, 240, 256, 3)])
        for _ in range(2):
            h = g.op("Add", [h, g.op("Relu", [conv(g, rng, h, 256, 256, 3)])])
        x = g.op("Add", [x, g.op("Mul", [conv(g, rng, h, 256, 80, 1), g.const(1.0 / steps)])])
    zero_added(g, rule, x, "mel")
    return extend(folder, g)


def vocoder(frames):
    folder = tiny.vocoder(frames)
    rule = rename_output(folder, "audio")
    g = Graph("rv_")
    rng = np.random.default_rng(4)
    x = g.op("LeakyRelu", [conv(g, rng, "mel", 80, 512, 7)], alpha=0.1)
    for (cin, cout, stride, kernel, pad) in ((512, 256, 8, 16, 4), (256, 128, 5, 11, 3), (128, 64, 3, 7, 2)):
        w = weight(g, rng, (cin, cout, kernel))
        x = g.op("LeakyRelu", [g.op("ConvTranspose", [x, w], strides=[stride], pads=[pad, pad])], alpha=0.1)
        x = g.op("Add", [x, g.op("LeakyRelu", [conv(g, rng, x, cout, cout, 3)], alpha=0.1)])
    spectrum = conv(g, rng, x, 64, 18, 7)
    source = conv(g, rng, "noise", 9, 1, 1)
    work = g.op("Add", [g.op("ReduceMean", [spectrum], keepdims=0), g.op("ReduceMean", [source], keepdims=0)])
    zero_added(g, rule, work, "audio")
    return extend(folder, g)


@generator("chatterbox_real_width", on_request=True)
def chatterbox_real_width():
    out = "chatterbox_real_width/"
    made = {
        out + "multilingual/T3-Prefill-T256-M1024-fp16.mlmodelc": prefill(MULTILINGUAL),
        out + "multilingual/T3-Decode-M1024-fp16-stateful.mlmodelc": decode(MULTILINGUAL),
        out + "multilingual/Flow-N500-fp16.mlmodelc": flow(500, MULTILINGUAL.flow_steps),
        out + "multilingual/HiFT-T1000-fp16.mlmodelc": vocoder(1000),
        out + "multilingual/tables/tables.safetensors": tiny.tables_file(),
        out + "multilingual/tables/voice-default.safetensors": tiny.voice_file(0),
        out + "multilingual/tokenizer/grapheme_mtl_merged_expanded_v1.json": tiny.tokenizer_file(),
        out + "nano/T3Nano-Prefill-T512-M1536-fp16.mlmodelc": prefill(NANO),
        out + "nano/T3Nano-Decode-M1536-fp16-stateful.mlmodelc": decode(NANO),
        out + "nano/FlowMean-N500-fp16.mlmodelc": flow(500, NANO.flow_steps),
        out + "nano/HiFT-T1000-fp16.mlmodelc": vocoder(1000),
        out + "nano/FlowMean-N1000-fp16.mlmodelc": flow(1000, NANO.flow_steps),
        out + "nano/HiFT-T2000-fp16.mlmodelc": vocoder(2000),
        out + "nano/tables/voice-default.safetensors": tiny.voice_file(0, width=768),
    }
    made.update({name.replace("chatterbox-nano/", out + "nano/"): value
                 for name, value in tiny.nano_tokenizer_files().items()})
    return made
