"""The Kokoro model sets, tiny: one rule through every stage, so the audio is known in advance.

Token t lasts (1 + t mod 3) * style_s[0] / speed frames. Every time series carries c = t + 3 at its own rate
(the pitch 40c); every 600-sample frame of audio is a * sin(2 pi c k / 600) with a = style_timbre[0]: one
40c-Hz tone per token whose amplitude names the voice row. Inputs have the element types the chains hand
over (float16 between stages), so a copy of the wrong type is refused by the runtime.

kokoro/legacy holds the seven-stage set (each folder's model.json declares its flexible shapes);
kokoro/v3 the bucketed set: base/ (the seven stages), fast/ (Albert_32, Albert_64, the source generator,
native-source.json) and decoder/ (Decoder_120, Decoder_200); kokoro/v3-variants the other source
generators and the broken stages. On request, kokoro_real_width holds both sets with random weights of the
real stage widths added to the rule, for the benchmark.
"""
import json
import math

import numpy as np
from onnx import numpy_helper

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, tensor

HIDDEN = 768


class Graph:
    """Collects nodes and constants, naming intermediate values."""

    def __init__(self, prefix=""):
        self.nodes = []
        self.initializers = []
        self.count = 0
        self.prefix = prefix

    def name(self, stem):
        self.count += 1
        return f"{self.prefix}{stem}_{self.count}"

    def op(self, op, inputs, **attributes):
        out = self.name(op.lower())
        self.nodes.append(node(op, list(inputs), [out], **attributes))
        return out

    def const(self, values, element_type=FLOAT):
        name = self.name("k")
        self.initializers.append(constant(name, values, element_type))
        return name

    def f32(self, x):
        return self.op("Cast", [x], to=FLOAT)

    def slice(self, x, starts, ends, axes, steps=None):
        inputs = [x, self.const(starts, INT64), self.const(ends, INT64), self.const(axes, INT64)]
        if steps:
            inputs.append(self.const(steps, INT64))
        return self.op("Slice", inputs)

    def unsqueeze(self, x, axes):
        return self.op("Unsqueeze", [x, self.const(axes, INT64)])

    def squeeze(self, x, axes):
        return self.op("Squeeze", [x, self.const(axes, INT64)])

    def reshape(self, x, shape):
        return self.op("Reshape", [x, self.const(shape, INT64)])

    def channel(self, x, index):
        """[1, C, L] -> [1, L], channel `index`."""
        return self.squeeze(self.slice(x, [index], [index + 1], [1]), [1])

    def repeat(self, x, times):
        """[1, L] -> [1, L * times], each value repeated."""
        expanded = self.op("Expand", [self.unsqueeze(x, [2]), self.const([1, 1, times], INT64)])
        return self.reshape(expanded, [1, -1])

    def plus_last(self, x):
        """[1, L] -> [1, L + 1], the last value once more."""
        return self.op("Concat", [x, self.slice(x, [-1], [2**62], [1])], axis=1)

    def first_style(self, style):
        """[1, 128] of any float type -> [1, 1] float32: its first value."""
        return self.slice(self.f32(style), [0], [1], [1])

    def pair(self, c, a):
        """c [1, L] and a [1, 1] -> [1, 2, L] holding c and a."""
        a_full = self.op("Expand", [a, self.op("Shape", [c])])
        return self.op("Concat", [self.unsqueeze(c, [1]), self.unsqueeze(a_full, [1])], axis=1)

    def render(self, c, a, output):
        """Per-frame c and a ([F] each) -> audio [1, 600F] named `output`."""
        c = self.reshape(c, [-1, 1])
        a = self.reshape(a, [-1, 1])
        k = self.const([list(range(600))])
        phase = self.op("Mod", [self.op("Mul", [c, k]), self.const(600.0)], fmod=1)
        sine = self.op("Sin", [self.op("Mul", [phase, self.const(2 * math.pi / 600)])])
        self.nodes.append(node("Reshape", [self.op("Mul", [a, sine]), self.const([1, -1], INT64)], [output]))

    def build(self, inputs, outputs, manifest=None):
        return ModelFolder(model(self.nodes, inputs, outputs, self.initializers), manifest=manifest)


def flexible(name, rank):
    """A model.json declaring `name`'s shapes as ranges: the flexible-shape declaration of current bundles."""
    return {"shapes": {name: {"ranges": [[1, 1]] + [[1, -1]] * (rank - 1)}}}


def albert(length="n", manifest=True, rows=None):
    """`rows` cuts bert_dur to its first rows (a broken fixed-length encoder)."""
    g = Graph()
    ids = g.f32("input_ids")
    mask = g.f32("attention_mask")
    pair = g.op("Concat", [g.unsqueeze(g.op("Mul", [ids, mask]), [2]), g.unsqueeze(mask, [2])], axis=2)
    if rows:
        pair = g.slice(pair, [0], [rows], [1])
    g.nodes.append(node("Pad", [pair, g.const([0, 0, 0, 0, 0, HIDDEN - 2], INT64)], ["bert_dur"]))
    return g.build([tensor("input_ids", INT32, [1, length]), tensor("attention_mask", INT32, [1, length])],
                   [tensor("bert_dur", FLOAT, [1, rows or length, HIDDEN])],
                   flexible("input_ids", 2) if manifest else None)


def post_albert(broken=None):
    g = Graph()
    t = g.squeeze(g.slice(g.f32("bert_dur"), [0], [1], [2]), [2])
    factor = g.op("Add", [g.op("Mod", [t, g.const(3.0)], fmod=1), g.const(1.0)])
    duration = g.op("Div", [g.op("Mul", [factor, g.first_style("style_s")]), g.f32("speed")])
    if broken == "nan":
        duration = g.op("Add", [duration, g.const(float("nan"))])
    if broken == "short":
        duration = g.slice(duration, [0], [-1], [1])
    g.nodes.append(node("Identity", [duration], ["duration"]))
    mask = g.f32("attention_mask")
    c_bert = g.op("Add", [t, g.const(3.0)])
    g.nodes.append(node("Concat", [g.unsqueeze(c_bert, [2]), g.unsqueeze(mask, [2])], ["d"], axis=2))
    c_ids = g.op("Add", [g.f32("input_ids"), g.const(3.0)])
    g.nodes.append(node("Concat", [g.unsqueeze(c_ids, [1]), g.unsqueeze(mask, [1])], ["t_en"], axis=1))
    return g.build([tensor("bert_dur", FLOAT16, [1, "n", HIDDEN]), tensor("input_ids", INT32, [1, "n"]),
                    tensor("attention_mask", INT32, [1, "n"]), tensor("style_s", FLOAT16, [1, 128]),
                    tensor("speed", FLOAT16, [1])],
                   [tensor("duration", FLOAT, [1, "m"]), tensor("d", FLOAT, [1, "n", 2]),
                    tensor("t_en", FLOAT, [1, 2, "n"])], flexible("input_ids", 2))


def alignment():
    g = Graph()
    durations = g.op("Cast", ["pred_dur"], to=INT64)
    ends = g.op("CumSum", [durations, g.const(1, INT64)])
    starts = g.op("Sub", [ends, durations])
    total = g.op("ReduceSum", [durations], keepdims=0)
    frames = g.op("Range", [g.const(0, INT64), total, g.const(1, INT64)])
    column = [-1, 1]
    after_start = g.op("GreaterOrEqual", [frames, g.reshape(starts, column)])
    before_end = g.op("Less", [frames, g.reshape(ends, column)])
    matrix = g.f32(g.op("And", [after_start, before_end]))  # [n, F]: token i covers frame f
    d = g.op("Transpose", [g.f32("d")], perm=[0, 2, 1])
    g.nodes.append(node("MatMul", [d, matrix], ["en"]))
    g.nodes.append(node("MatMul", [g.f32("t_en"), matrix], ["asr"]))
    return g.build([tensor("pred_dur", INT32, [1, "n"]), tensor("d", FLOAT16, [1, "n", 2]),
                    tensor("t_en", FLOAT16, [1, 2, "n"])],
                   [tensor("en", FLOAT, [1, 2, "F"]), tensor("asr", FLOAT, [1, 2, "F"])],
                   flexible("pred_dur", 2))


def prosody(broken=None):
    g = Graph()
    c = g.repeat(g.channel(g.f32("en"), 0), 2)
    f0 = g.op("Mul", [c, g.const(40.0)])
    if broken == "short":
        f0 = g.slice(f0, [0], [-1], [1])
    g.nodes.append(node("Identity", [f0], ["F0"]))
    g.nodes.append(node("Identity", [c], ["N"]))
    return g.build([tensor("en", FLOAT16, [1, 2, "F"]), tensor("style_s", FLOAT16, [1, 128])],
                   [tensor("F0", FLOAT, [1, "F2"]), tensor("N", FLOAT, [1, "F2"])], flexible("en", 3))


def noise():
    g = Graph()
    c = g.op("Div", ["F0_curve", g.const(40.0)])
    a = g.first_style("style_timbre")
    g.nodes.append(node("Identity", [g.pair(g.repeat(c, 10), a)], ["x_source_0"]))
    g.nodes.append(node("Identity", [g.pair(g.plus_last(g.repeat(c, 60)), a)], ["x_source_1"]))
    return g.build([tensor("F0_curve", FLOAT, [1, "F2"]), tensor("style_timbre", FLOAT, [1, 128])],
                   [tensor("x_source_0", FLOAT, [1, 2, "T0"]), tensor("x_source_1", FLOAT, [1, 2, "T1"])],
                   flexible("F0_curve", 2))


def vocoder():
    g = Graph()
    series = [
        g.plus_last(g.repeat(g.channel(g.f32("asr"), 0), 120)),
        g.plus_last(g.repeat(g.op("Div", [g.f32("F0_curve"), g.const(40.0)]), 60)),
        g.plus_last(g.repeat(g.f32("N_pred"), 60)),
        g.plus_last(g.repeat(g.channel(g.f32("x_source_0"), 0), 6)),
        g.channel(g.f32("x_source_1"), 0),
    ]
    c = g.op("Div", [g.op("Sum", series), g.const(5.0)])
    g.nodes.append(node("Identity", [g.pair(c, g.first_style("style_timbre"))], ["x_pre"]))
    return g.build([tensor("asr", FLOAT16, [1, 2, "F"]), tensor("F0_curve", FLOAT16, [1, "F2"]),
                    tensor("N_pred", FLOAT16, [1, "F2"]), tensor("x_source_0", FLOAT16, [1, 2, "T0"]),
                    tensor("x_source_1", FLOAT16, [1, 2, "T1"]), tensor("style_timbre", FLOAT16, [1, 128])],
                   [tensor("x_pre", FLOAT, [1, 2, "T1"])], flexible("asr", 3))


def tail(broken=None):
    g = Graph()
    frames = [g.slice("x_pre", [channel, 0], [channel + 1, -1], [1, 2], [1, 120]) for channel in (0, 1)]
    if broken == "short":
        g.render(frames[0], frames[1], "audio_full")
        g.nodes.append(node("Slice", ["audio_full", g.const([0], INT64), g.const([-1], INT64),
                                      g.const([1], INT64)], ["audio"]))
    elif broken == "nan":
        g.render(frames[0], frames[1], "audio_clean")
        g.nodes.append(node("Add", ["audio_clean", g.const(float("nan"))], ["audio"]))
    else:
        g.render(frames[0], frames[1], "audio")
    return g.build([tensor("x_pre", FLOAT, [1, 2, "T1"])], [tensor("audio", FLOAT, [1, "S"])],
                   flexible("x_pre", 3))


def decoder(bucket):
    g = Graph()
    mask = g.channel(g.f32("mask"), 0)
    c = g.repeat(g.op("Mul", [g.channel(g.f32("asr"), 0), mask]), 2)
    a = g.repeat(g.op("Mul", [g.first_style("style_timbre"), mask]), 2)
    both = g.op("Concat", [g.unsqueeze(c, [1]), g.unsqueeze(a, [1])], axis=1)
    g.nodes.append(node("Identity", [both], ["features"]))
    return g.build([tensor("asr", FLOAT16, [1, 2, bucket]), tensor("F0_curve", FLOAT16, [1, 2 * bucket]),
                    tensor("N_pred", FLOAT16, [1, 2 * bucket]), tensor("style_timbre", FLOAT16, [1, 128]),
                    tensor("mask", FLOAT16, [1, 1, bucket])],
                   [tensor("features", FLOAT, [1, 2, 2 * bucket])])


def source_generator(form="plain"):
    """The forms: "plain" (features, har, style_timbre), "weights_row" and "weights_column" (plus the two
    weight tensors as [1, 1, L] or [1, L, 1]), "ref_s" (x_pre, har, ref_s and three masks) and "x_pre" (the
    plain inputs, giving x_pre for the tail instead of audio)."""
    g = Graph()
    har_length = g.op("Gather", [g.op("Shape", ["har"]), g.const(2, INT64)], axis=0)
    frames = g.op("Div", [g.op("Sub", [har_length, g.const(1, INT64)]), g.const(120, INT64)])
    end = g.unsqueeze(g.op("Mul", [frames, g.const(2, INT64)]), [0])  # 2F, from har's length
    source = "x_pre" if form == "ref_s" else "features"
    every_other = g.op("Slice", [g.f32(source), g.const([0], INT64), end, g.const([2], INT64),
                                 g.const([2], INT64)])
    c = g.channel(every_other, 0)
    a = g.channel(every_other, 1)
    inputs = [tensor("har", FLOAT, [1, 22, "H"])]
    if form == "ref_s":
        a = g.op("Expand", [g.first_style("ref_s"), g.op("Shape", [c])])
        scale = g.op("Mul", [g.op("ReduceMean", [g.f32("mask_x10")], keepdims=0),
                             g.op("ReduceMean", [g.f32("mask_x60")], keepdims=0)])
        a = g.op("Mul", [g.op("Mul", [a, scale]), g.op("ReduceMean", [g.f32("mask")], keepdims=0)])
        inputs = [tensor("x_pre", FLOAT, [1, 2, "L"])] + inputs + [
            tensor("ref_s", FLOAT, [1, 256]), tensor("mask", FLOAT, [1, 1, "M"]),
            tensor("mask_x10", FLOAT, [1, 1, "M10"]), tensor("mask_x60", FLOAT, [1, 1, "M60"])]
    else:
        inputs = [tensor("features", FLOAT16, [1, 2, "L"])] + inputs + [tensor("style_timbre", FLOAT16, [1, 128])]
    if form.startswith("weights"):
        def weights(name):
            return [1, 1, name] if form == "weights_row" else [1, name, 1]
        mean = g.op("Mul", [g.op("ReduceMean", [g.f32("weights_x10")], keepdims=0),
                            g.op("ReduceMean", [g.f32("weights_x60")], keepdims=0)])
        a = g.op("Mul", [a, g.op("Mul", [mean, g.const(1024.0 * 1024.0)])])  # every weight is 1/1024
        inputs += [tensor("weights_x10", FLOAT16, weights("W10")), tensor("weights_x60", FLOAT16, weights("W60"))]
    if form == "x_pre":
        c_full = g.plus_last(g.repeat(c, 120))
        a_frame = g.slice(a, [0], [1], [1])
        g.nodes.append(node("Identity", [g.pair(c_full, a_frame)], ["x_pre"]))
        return g.build(inputs, [tensor("x_pre", FLOAT, [1, 2, "T1"])])
    g.render(c, a, "audio")
    return g.build(inputs, [tensor("audio", FLOAT, [1, "S"])])


def dft_parameters(weights=None, bias=0.0):
    """native-source.json with a 20-point DFT basis: bin v measures 1200 v Hz at 24 kHz."""
    real = [math.cos(2 * math.pi * v * k / 20) for v in range(11) for k in range(20)]
    imag = [-math.sin(2 * math.pi * v * k / 20) for v in range(11) for k in range(20)]
    return {"linear_weights": weights or [1.0] + [0.0] * 8, "linear_bias": bias, "real_basis": real,
            "imag_basis": imag}


def base_set(prefix):
    return {
        f"{prefix}/KokoroAlbert.mlmodelc": albert(),
        f"{prefix}/KokoroPostAlbert.mlmodelc": post_albert(),
        f"{prefix}/KokoroAlignment.mlmodelc": alignment(),
        f"{prefix}/KokoroProsody_v2.mlmodelc": prosody(),
        f"{prefix}/KokoroNoise_v2.mlmodelc": noise(),
        f"{prefix}/KokoroVocoder.mlmodelc": vocoder(),
        f"{prefix}/KokoroTail_v2.mlmodelc": tail(),
    }


@generator("kokoro")
def kokoro():
    folders = base_set("kokoro/legacy")
    folders.update(base_set("kokoro/v3/base"))
    folders.update({
        "kokoro/v3/fast/KokoroAlbert_32.mlmodelc": albert(32, manifest=False),
        "kokoro/v3/fast/KokoroAlbert_64.mlmodelc": albert(64, manifest=False),
        "kokoro/v3/fast/KokoroSourceGenerator.mlmodelc": source_generator(),
        "kokoro/v3/fast/native-source.json": DataFile(json.dumps(dft_parameters())),
        "kokoro/v3/decoder/KokoroDecoderPre_120.mlmodelc": decoder(120),
        "kokoro/v3/decoder/KokoroDecoderPre_200.mlmodelc": decoder(200),
    })
    for form in ("weights_row", "weights_column", "ref_s", "x_pre"):
        folders[f"kokoro/v3-variants/generator_{form}.mlmodelc"] = source_generator(form)
    folders.update({
        "kokoro/v3-variants/post_albert_nan.mlmodelc": post_albert("nan"),
        "kokoro/v3-variants/post_albert_short.mlmodelc": post_albert("short"),
        "kokoro/v3-variants/albert_32_short.mlmodelc": albert(32, manifest=False, rows=8),
        "kokoro/v3-variants/prosody_short.mlmodelc": prosody("short"),
        "kokoro/v3-variants/tail_short.mlmodelc": tail("short"),
        "kokoro/v3-variants/tail_nan.mlmodelc": tail("nan"),
    })
    return folders


def with_real_width(folder, source, width, layers, seed, columns=1, frame_step=None):
    """`folder` with random-weight work of a real stage's width added to its first output: `source` cast to
    float32 (every `frame_step`-th value of its channel 0 when given), rows of `columns` values, through a
    `columns` x `width` projection and `layers` width x width layers with tanh (float16 weights, cast up at
    load). The work's mean times zero is added, so the stage still follows the rule."""
    graph = folder.files["model"].graph
    output = graph.output[0]
    rule = output.name + "_rule"
    for existing in graph.node:
        existing.output[:] = [rule if name == output.name else name for name in existing.output]
        existing.input[:] = [rule if name == output.name else name for name in existing.input]
    rng = np.random.default_rng(seed)
    g = Graph("real_width_")
    x = g.f32(source)
    if frame_step:
        x = g.slice(x, [0, 0], [1, 2**62], [1, 2], [1, frame_step])
    h = g.reshape(x, [-1, columns])

    def weights(rows):
        name = g.name("w")
        values = rng.normal(0.0, 1.0 / math.sqrt(rows), size=(rows, width)).astype(np.float16)
        g.initializers.append(numpy_helper.from_array(values, name))
        return g.f32(name)

    h = g.op("MatMul", [h, weights(columns)])
    for _ in range(layers):
        h = g.op("Tanh", [g.op("MatMul", [h, weights(width)])])
    zero = g.op("Mul", [g.op("ReduceMean", [h], keepdims=0), g.const(0.0)])
    zero = g.op("Cast", [zero], to=output.type.tensor_type.elem_type)
    g.nodes.append(node("Add", [rule, zero], [output.name]))
    graph.node.extend(g.nodes)
    graph.initializer.extend(g.initializers)
    return folder


# The real stages' widths, with layer counts that make the set about 82 M parameters.
REAL_WIDTH = {
    "Albert": dict(source="input_ids", width=768, layers=12),
    "PostAlbert": dict(source="bert_dur", width=512, layers=40, columns=HIDDEN),
    "Prosody": dict(source="en", width=512, layers=30),
    "Noise": dict(source="F0_curve", width=64, layers=2),
    "Vocoder": dict(source="asr", width=1024, layers=48),
    "Tail": dict(source="x_pre", width=512, layers=16, frame_step=120),
    "Decoder": dict(source="asr", width=1024, layers=48),
    "SourceGenerator": dict(source="features", width=512, layers=16),
}


def real_width(stage, folder):
    return with_real_width(folder, seed=sum(map(ord, stage)), **REAL_WIDTH[stage])


def real_width_base_set(prefix):
    return {
        f"{prefix}/KokoroAlbert.mlmodelc": real_width("Albert", albert()),
        f"{prefix}/KokoroPostAlbert.mlmodelc": real_width("PostAlbert", post_albert()),
        f"{prefix}/KokoroAlignment.mlmodelc": alignment(),
        f"{prefix}/KokoroProsody_v2.mlmodelc": real_width("Prosody", prosody()),
        f"{prefix}/KokoroNoise_v2.mlmodelc": real_width("Noise", noise()),
        f"{prefix}/KokoroVocoder.mlmodelc": real_width("Vocoder", vocoder()),
        f"{prefix}/KokoroTail_v2.mlmodelc": real_width("Tail", tail()),
    }


@generator("kokoro_real_width", on_request=True)
def kokoro_real_width():
    """Both Kokoro sets with random weights of the real widths (about 82 M parameters per chain), for the
    benchmark; the audio still follows the rule."""
    folders = real_width_base_set("kokoro_real_width/legacy")
    folders.update(real_width_base_set("kokoro_real_width/v3/base"))
    folders.update({
        "kokoro_real_width/v3/fast/KokoroAlbert_32.mlmodelc": real_width("Albert", albert(32, manifest=False)),
        "kokoro_real_width/v3/fast/KokoroAlbert_64.mlmodelc": real_width("Albert", albert(64, manifest=False)),
        "kokoro_real_width/v3/fast/KokoroSourceGenerator.mlmodelc": real_width("SourceGenerator", source_generator()),
        "kokoro_real_width/v3/fast/native-source.json": DataFile(json.dumps(dft_parameters())),
        "kokoro_real_width/v3/decoder/KokoroDecoderPre_120.mlmodelc": real_width("Decoder", decoder(120)),
        "kokoro_real_width/v3/decoder/KokoroDecoderPre_200.mlmodelc": real_width("Decoder", decoder(200)),
    })
    return folders
