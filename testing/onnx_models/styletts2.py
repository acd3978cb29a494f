"""The StyleTTS2 and Tonquil model sets, tiny: hand-set rules so the audio spells out what the engine fed in.

StyleTTS2 (styletts2/): the text encoder gives t_en = [id, id] per token; BERT gives the duration encoding
d_en = [id] and bert_dur = [id, id, id, id] over its padded positions; token id k lasts 1 + k mod 3 frames,
told by duration logits of +20 for the bins below that count and -20 above it. The reference encoder's style
is the mean of the reference mel in all 256 places; the sampler's style is noise_init's first half and the
second half of the last noises_aux block. The duration predictor gives d = [id, s[0]] per token, the F0/N
stage f0 = en[0], n = en[1] and har = en[0]; the decoder front gives asr[0] + ref[0] + n on each of 512
channels at twice the frame rate, the upsampler 150 samples per value of its channel 0. So frame t of the
audio holds 300 samples of (token id over the frame after the one-frame shift) + ref128[0] + s128[0].
BERT and the sampler take fixed token lengths: 57 (the default files) or 64, 128, 256 (the bucket files),
so a wrongly padded call is refused by the runtime. styletts2-variants holds broken stages.

Tonquil (tonquil-micro/, tonquil-nano/): the encoder gives m_p = id / 1000 on every channel, logs_p = 0 and
logw = ln(d - 0.5) with d = 1 + id mod 3; synthesizer_f<B> gives, per frame, 128 samples of latent channel 0
and 128 of channel 1.

On request, styletts2_real_width and tonquil_real_width add to each stage a body of random weights of an
adjustable width and depth over its time axis (one weight matrix reused by every layer, to keep the files
small), whose result enters the output times zero: the same audio at the cost of real-width stages, for the
benchmarks.
"""
import numpy as np

from onnx_models.folder import generator
from onnx_models.graph import FLOAT, INT32, INT64, model, node, tensor
from onnx_models.kokoro import Graph

DURATION_BINS = 6


def add_body(g, output, body, seed, source=None, columns=1):
    """Routes `output` through output + 0 * mean(relu chain of `body` = (width, depth)) over the rows of
    `columns` values of `source` (the output's own values when none is named)."""
    if body is None:
        return
    width, depth = body
    for n in g.nodes:
        for i, name in enumerate(n.output):
            if name == output:
                n.output[i] = output + "_rule"
    rng = np.random.default_rng(seed)
    rows = g.reshape(source or output + "_rule", [-1, columns])
    h = g.op("MatMul", [rows, g.const(rng.normal(size=(columns, width)))])
    weights = g.const(rng.normal(0.0, 1.0 / np.sqrt(width), size=(width, width)))
    for _ in range(depth):
        h = g.op("Relu", [g.op("MatMul", [h, weights])])
    zero = g.op("Mul", [g.op("ReduceMean", [h], keepdims=0), g.const(0.0)])
    g.nodes.append(node("Add", [output + "_rule", zero], [output]))


def text_encoder(body=None):
    g = Graph()
    ids = g.unsqueeze(g.f32("tokens"), [1])
    g.nodes.append(node("Concat", [ids, ids], ["t_en"], axis=1))
    add_body(g, "t_en", body, 1, columns=2)
    return g.build([tensor("tokens", INT32, [1, "n"]), tensor("input_lengths", INT32, [1]),
                    tensor("text_mask", FLOAT, [1, "n"])],
                   [tensor("t_en", FLOAT, [1, 2, "n"])])


def bert(length, broken=None, body=None):
    g = Graph()
    ids = g.op("Mul", [g.f32("tokens"), g.f32("attention_mask")])  # [1, T]
    column = g.unsqueeze(ids, [2])
    g.nodes.append(node("Concat", [column, column, column, column], ["bert_dur"], axis=2))
    d_en = g.unsqueeze(ids, [1])  # [1, 1, T]
    outputs = [tensor("bert_dur", FLOAT, [1, length, 4])]
    if broken == "short_d_en":
        d_en = g.slice(d_en, [0], [length - 4], [2])
        outputs.append(tensor("d_en", FLOAT, [1, 1, length - 4]))
    else:
        outputs.append(tensor("d_en", FLOAT, [1, 1, length]))
    g.nodes.append(node("Identity", [d_en], ["d_en"]))
    add_body(g, "bert_dur", body, 2, columns=4)
    if broken == "three_outputs":
        g.nodes.append(node("Identity", [ids], ["extra"]))
        outputs.append(tensor("extra", FLOAT, [1, length]))
    return g.build([tensor("tokens", INT32, [1, length]), tensor("attention_mask", INT32, [1, length])], outputs)


def ref_encoder(body=None):
    g = Graph()
    mean = g.op("ReduceMean", ["mel"], keepdims=0)
    g.nodes.append(node("Expand", [mean, g.const([1, 256], INT64)], ["ref_s"]))
    add_body(g, "ref_s", body, 3, source="mel", columns=80)
    return g.build([tensor("mel", FLOAT, [1, 1, 80, "frames"])], [tensor("ref_s", FLOAT, [1, 256])])


def sampler(length, body=None):
    g = Graph()
    first = g.reshape(g.slice("noise_init", [0], [128], [2]), [1, 128])
    last = g.reshape(g.slice(g.slice("noises_aux", [3], [4], [0]), [128], [256], [3]), [1, 128])
    g.nodes.append(node("Concat", [first, last], ["s_pred"], axis=1))
    add_body(g, "s_pred", body, 4, source="embedding", columns=4)  # over the sampler's token axis
    return g.build([tensor("noise_init", FLOAT, [1, 1, 256]), tensor("noises_aux", FLOAT, [4, 1, 1, 256]),
                    tensor("embedding", FLOAT, [1, length, 4]), tensor("features", FLOAT, [1, 256])],
                   [tensor("s_pred", FLOAT, [1, 256])])


def duration_predictor(broken=None, body=None):
    g = Graph()
    ids = g.squeeze(g.slice("d_en", [0], [1], [1]), [1])  # [1, N]
    style = g.slice("s", [0], [1], [1])  # [1, 1]
    style_row = g.op("Expand", [style, g.op("Shape", [ids])])
    g.nodes.append(node("Concat", [g.unsqueeze(ids, [2]), g.unsqueeze(style_row, [2])], ["d"], axis=2))
    frames = g.op("Add", [g.op("Mod", [ids, g.const(3.0)], fmod=1), g.const(1.0)])  # [1, N]
    offsets = g.op("Sub", [g.unsqueeze(frames, [2]), g.const([b + 0.5 for b in range(DURATION_BINS)])])
    logits = g.op("Clip", [g.op("Mul", [offsets, g.const(1000.0)]), g.const(-20.0), g.const(20.0)])
    if broken == "nan":
        logits = g.op("Add", [logits, g.const(float("nan"))])
    g.nodes.append(node("Identity", [logits], ["duration_logits"]))
    add_body(g, "d", body, 5, columns=2)
    return g.build([tensor("d_en", FLOAT, [1, 1, "n"]), tensor("s", FLOAT, [1, 128]),
                    tensor("text_mask", FLOAT, [1, "n"])],
                   [tensor("d", FLOAT, [1, "n", 2]), tensor("duration_logits", FLOAT, [1, "n", DURATION_BINS])])


def f0n_har_source(body=None):
    g = Graph()
    g.nodes.append(node("Identity", [g.channel("en", 0)], ["f0_pred"]))
    g.nodes.append(node("Identity", [g.channel("en", 1)], ["n_pred"]))
    g.nodes.append(node("Identity", [g.slice("en", [0], [1], [1])], ["source_har"]))
    add_body(g, "f0_pred", body, 6)
    return g.build([tensor("en", FLOAT, [1, 2, "f"]), tensor("s", FLOAT, [1, 128])],
                   [tensor("f0_pred", FLOAT, [1, "f"]), tensor("n_pred", FLOAT, [1, "f"]),
                    tensor("source_har", FLOAT, [1, 1, "f"])])


def decoder_pre(broken=None, body=None):
    g = Graph()
    value = g.op("Add", [g.op("Add", [g.channel("asr", 0), g.slice("ref", [0], [1], [1])]), "n_pred"])  # [1, F]
    if broken == "nan":
        value = g.op("Mul", [value, g.const(float("nan"))])
    doubled = g.repeat(value, 2)  # [1, 2F]
    expanded = g.op("Expand", [g.unsqueeze(doubled, [1]), g.const([1, 512, 1], INT64)])
    g.nodes.append(node("Identity", [expanded], ["x_pre"]))
    add_body(g, "x_pre", body, 7, source="asr", columns=1)
    return g.build([tensor("asr", FLOAT, [1, 2, "f"]), tensor("f0_pred", FLOAT, [1, "f"]),
                    tensor("n_pred", FLOAT, [1, "f"]), tensor("ref", FLOAT, [1, 128])],
                   [tensor("x_pre", FLOAT, [1, 512, "f2"])])


def decoder_upsample(body=None):
    g = Graph()
    g.nodes.append(node("Identity", [g.repeat(g.channel("x_pre", 0), 150)], ["waveform"]))
    add_body(g, "waveform", body, 8)
    return g.build([tensor("x_pre", FLOAT, [1, 512, "f2"]), tensor("ref", FLOAT, [1, 128]),
                    tensor("har_source", FLOAT, [1, 1, "f"])],
                   [tensor("waveform", FLOAT, [1, "samples"])])


def styletts2_folders(prefix, bodies):
    b = bodies or {}
    folders = {
        f"{prefix}/text_encoder_fp16.mlmodelc": text_encoder(b.get("text")),
        f"{prefix}/bert_fp16.mlmodelc": bert(57, body=b.get("bert")),
        f"{prefix}/ref_encoder_fp16.mlmodelc": ref_encoder(b.get("ref")),
        f"{prefix}/fused_diffusion_sampler_fp16.mlmodelc": sampler(57, b.get("sampler")),
        f"{prefix}/duration_predictor_fp16.mlmodelc": duration_predictor(body=b.get("duration")),
        f"{prefix}/fused_f0n_har_source.mlmodelc": f0n_har_source(b.get("f0n")),
        f"{prefix}/decoder_pre_fp16.mlmodelc": decoder_pre(body=b.get("decoder")),
        f"{prefix}/decoder_upsample_fp16.mlmodelc": decoder_upsample(b.get("upsample")),
    }
    for bucket in (64, 128, 256):
        folders[f"{prefix}/bert_fp16_t{bucket}.mlmodelc"] = bert(bucket, body=b.get("bert"))
        folders[f"{prefix}/fused_diffusion_sampler_fp16_t{bucket}.mlmodelc"] = sampler(bucket, b.get("sampler"))
    return folders


@generator("styletts2")
def styletts2_set():
    return styletts2_folders("styletts2", None)


# Widths of the published stages: 512-channel text and prosody encoders, a 768-wide BERT, the 512-channel
# decoder front, and a narrower body at sample rate for the upsampler.
REAL_WIDTHS = {"text": (512, 6), "bert": (768, 24), "ref": (512, 8), "sampler": (512, 15), "duration": (512, 6),
               "f0n": (512, 6), "decoder": (512, 4), "upsample": (32, 3)}


@generator("styletts2_real_width", on_request=True)
def styletts2_real_width():
    return styletts2_folders("styletts2_real_width/styletts2", REAL_WIDTHS)


@generator("styletts2-variants")
def styletts2_variants():
    return {
        "styletts2-variants/bert_three_outputs/bert_fp16.mlmodelc": bert(57, "three_outputs"),
        "styletts2-variants/bert_short_d_en/bert_fp16_t64.mlmodelc": bert(64, "short_d_en"),
        "styletts2-variants/duration_nan/duration_predictor_fp16.mlmodelc": duration_predictor("nan"),
        "styletts2-variants/decoder_pre_nan/decoder_pre_fp16.mlmodelc": decoder_pre("nan"),
    }


def tonquil_encoder(channels, body=None):
    g = Graph()
    ids = g.f32("tokens")  # [1, 512]
    mean = g.op("Div", [ids, g.const(1000.0)])
    g.nodes.append(node("Expand", [g.unsqueeze(mean, [1]), g.const([1, channels, 512], INT64)], ["m_p"]))
    g.nodes.append(node("Mul", ["m_p", g.const(0.0)], ["logs_p"]))
    frames = g.op("Add", [g.op("Mod", [ids, g.const(3.0)], fmod=1), g.const(1.0)])
    g.nodes.append(node("Log", [g.op("Sub", [g.unsqueeze(frames, [1]), g.const(0.5)])], ["logw"]))
    add_body(g, "logw", body, 9)
    return g.build([tensor("tokens", INT32, [1, 512]), tensor("x_mask", FLOAT, [1, 1, 512])],
                   [tensor("m_p", FLOAT, [1, channels, 512]), tensor("logs_p", FLOAT, [1, channels, 512]),
                    tensor("logw", FLOAT, [1, 1, 512])])


def tonquil_synthesizer(channels, frames, body=None):
    g = Graph()
    pair = g.op("Transpose", [g.slice("z_p", [0], [2], [1])], perm=[0, 2, 1])  # [1, B, 2]
    expanded = g.op("Expand", [g.unsqueeze(pair, [3]), g.const([1, 1, 1, 128], INT64)])
    g.nodes.append(node("Reshape", [expanded, g.const([1, -1], INT64)], ["audio"]))
    add_body(g, "audio", body, 10)
    return g.build([tensor("z_p", FLOAT, [1, channels, frames]), tensor("y_mask", FLOAT, [1, 1, frames])],
                   [tensor("audio", FLOAT, [1, frames * 256])])


def tonquil_folders(prefix, encoder_body=None, synthesizer_body=None):
    folders = {}
    for variant, channels in (("micro", 192), ("nano", 128)):
        folders[f"{prefix}{variant}/encoder.mlmodelc"] = tonquil_encoder(channels, encoder_body)
        for frames in (256, 384, 512, 640, 768, 896, 1024, 2048):
            folders[f"{prefix}{variant}/synthesizer_f{frames}.mlmodelc"] = tonquil_synthesizer(
                channels, frames, synthesizer_body)
    return folders


@generator("tonquil")
def tonquil_sets():
    return tonquil_folders("tonquil-")


@generator("tonquil_real_width", on_request=True)
def tonquil_real_width():
    return tonquil_folders("tonquil_real_width/", (192, 6), (16, 3))
