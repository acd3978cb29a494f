"""The LuxTTS model chain with hand-set weights, so that the audio spells out what the engine fed in.

Text encoder (tokens [1, 256] int32, padding_mask [1, 256]) → token_embeds [1, 256, 100]: row k is
(id_k / 1000, 1, 0, …), the pad slot's id being 0.

Flow-matching decoders (t [1], x, text_condition, speech_condition [1, 1024, 100], guidance_scale [1],
padding_mask [1, 1024]) → v [1, 1024, 100]:
  "exact"  v = (c − x) / (1 − t) with c = text_condition × guidance / 3, plus in channel 1 the frame's sum
           over the channels of speech_condition: four anchored Euler steps land on c whatever the noise;
  "vt"     v = t × text_condition − 7x at t = 0: the first step (of 1/7) takes the noise away, the steps end at
           (4/147 + 4/45 + 6/25) × text_condition, each step's share inside the audio's range;
  "zero"   v = 0: the result is the seeded noise itself;
  "nan"    v = NaN everywhere; "no_v" names its output "velocity".

Vocoders (mel [1, 100, B]) → audio [1, 1, 512 B]: a transposed convolution with kernel = stride = 512 that
copies channel 0, so hop j of the audio is mel[0, j] (the generated frame P + j, times 10). "no_audio" names
its output "waveform".

The repository "luxtts" holds both variants ("gpu", "ane"; the exact decoder), the two vocoders, a token list
whose ids are below 100 (so that audio = id / 100 stays inside [-1, 1]) and config.json.
"""
import json

import numpy as np

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

WIDTH = 100
TOKENS = 256
FRAMES = 1024
HOP = 512

# Pause punctuation, the space and the pad first; then letters and the phonemes of a few English words.
VOCABULARY = ["_", " ", ",", ".", ";", ":", "!", "?", "-"] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
    list("əˈˌʊɜːɪɛæɑɹʌɔθðŋʃʒɐᵻɚɾ")


def _unit(index):
    row = np.zeros(WIDTH, dtype=np.float32)
    row[index] = 1.0
    return row.tolist()


def text_encoder():
    nodes = [node("Cast", ["tokens"], ["ids"], to=FLOAT),
             node("Div", ["ids", "thousand"], ["scaled"]),
             node("Unsqueeze", ["scaled", "last_axis"], ["column"]),
             node("Mul", ["column", "e0"], ["first"]),
             node("Mul", ["padding_mask", "zero"], ["unused_mask"]),
             node("Unsqueeze", ["unused_mask", "last_axis"], ["mask_column"]),
             node("Add", ["first", "e1"], ["rows"]),
             node("Add", ["rows", "mask_column"], ["token_embeds"])]
    graph = model(nodes,
                  [tensor("tokens", INT32, [1, TOKENS]), tensor("padding_mask", FLOAT, [1, TOKENS])],
                  [tensor("token_embeds", FLOAT, [1, TOKENS, WIDTH])],
                  [constant("thousand", 1000.0), constant("last_axis", [-1], INT64),
                   constant("e0", _unit(0)), constant("e1", _unit(1)), constant("zero", 0.0)])
    return ModelFolder(graph)


def decoder(kind):
    inputs = [tensor("t", FLOAT, [1]), tensor("x", FLOAT, [1, FRAMES, WIDTH]),
              tensor("text_condition", FLOAT, [1, FRAMES, WIDTH]),
              tensor("speech_condition", FLOAT, [1, FRAMES, WIDTH]),
              tensor("guidance_scale", FLOAT, [1]), tensor("padding_mask", FLOAT, [1, FRAMES])]
    initializers = [constant("three", 3.0), constant("one", 1.0), constant("zero", 0.0), constant("e1", _unit(1)),
                    constant("channel_axis", [2], INT64), constant("last_axis", [-1], INT64)]
    # Every input takes part, so that none is pruned: the mask and the unused conditions add zeros.
    nodes = [node("Mul", ["padding_mask", "zero"], ["mask_zero"]),
             node("Unsqueeze", ["mask_zero", "last_axis"], ["mask_column"])]
    name = "velocity" if kind == "no_v" else "v"
    if kind in ("exact", "no_v"):
        nodes += [node("Div", ["guidance_scale", "three"], ["guidance_ratio"]),
                  node("Mul", ["text_condition", "guidance_ratio"], ["scaled_text"]),
                  node("ReduceSum", ["speech_condition", "channel_axis"], ["speech_sum"], keepdims=1),
                  node("Mul", ["speech_sum", "e1"], ["speech_channel"]),
                  node("Add", ["scaled_text", "speech_channel"], ["target"]),
                  node("Sub", ["target", "x"], ["distance"]),
                  node("Sub", ["one", "t"], ["remaining"]),
                  node("Div", ["distance", "remaining"], ["raw"]),
                  node("Add", ["raw", "mask_column"], [name])]
    else:
        nodes += [node("Mul", ["x", "zero"], ["x_zero"]),
                  node("Mul", ["speech_condition", "zero"], ["speech_zero"]),
                  node("Mul", ["guidance_scale", "zero"], ["guidance_zero"]),
                  node("Add", ["x_zero", "speech_zero"], ["zeros"]),
                  node("Add", ["zeros", "guidance_zero"], ["zeros_g"]),
                  node("Add", ["zeros_g", "mask_column"], ["base"])]
        if kind == "vt":
            # At t = 0 the velocity also takes the noise away over the schedule's first step of 1/7.
            initializers += [constant("first_step_inverse", 7.0)]
            nodes += [node("Equal", ["t", "zero"], ["at_start"]),
                      node("Cast", ["at_start"], ["at_start_f"], to=FLOAT),
                      node("Mul", ["at_start_f", "first_step_inverse"], ["removal_rate"]),
                      node("Mul", ["x", "removal_rate"], ["removal"]),
                      node("Mul", ["text_condition", "t"], ["moving"]),
                      node("Sub", ["moving", "removal"], ["moving_only"]),
                      node("Add", ["base", "moving_only"], [name])]
        elif kind == "zero":
            nodes += [node("Mul", ["text_condition", "zero"], ["still"]), node("Add", ["base", "still"], [name])]
        elif kind == "nan":
            initializers.append(constant("not_a_number", float("nan")))
            nodes += [node("Mul", ["text_condition", "t"], ["moving"]), node("Add", ["base", "moving"], ["sum"]),
                      node("Add", ["sum", "not_a_number"], [name])]
        else:
            raise ValueError(kind)
    graph = model(nodes, inputs, [tensor(name, FLOAT, [1, FRAMES, WIDTH])], initializers)
    return ModelFolder(graph)


def vocoder(bucket, output="audio"):
    weights = np.zeros((WIDTH, 1, HOP), dtype=np.float32)
    weights[0, 0, :] = 1.0
    graph = model([node("ConvTranspose", ["mel", "weights"], [output], kernel_shape=[HOP], strides=[HOP])],
                  [tensor("mel", FLOAT, [1, WIDTH, bucket])], [tensor(output, FLOAT, [1, 1, bucket * HOP])],
                  [constant("weights", weights.tolist())])
    return ModelFolder(graph)


def tokens_text():
    return "".join(f"{token}\t{index}\n" for index, token in enumerate(VOCABULARY))


@generator("luxtts")
def luxtts():
    folders = {}
    for variant in ("gpu", "ane"):
        folders[f"luxtts/{variant}/TextEncoder.mlmodelc"] = text_encoder()
        folders[f"luxtts/{variant}/FmDecoder.mlmodelc"] = decoder("exact")
    folders["luxtts/vocoder/Vocoder282.mlmodelc"] = vocoder(282)
    folders["luxtts/vocoder/Vocoder555.mlmodelc"] = vocoder(555)
    folders["luxtts/tokens.txt"] = DataFile(tokens_text())
    folders["luxtts/config.json"] = DataFile(json.dumps({"feat_dim": WIDTH, "sampling_rate": 24000}))
    for kind in ("vt", "zero", "nan", "no_v"):
        folders[f"luxtts_decoders/{kind}.mlmodelc"] = decoder(kind)
    folders["luxtts_decoders/no_audio_vocoder.mlmodelc"] = vocoder(282, output="waveform")
    return folders


def _random(name, shape, seed, scale):
    values = np.random.default_rng(seed).normal(0.0, scale, size=shape).astype(np.float32)
    return constant(name, values.tolist())


def real_width_text_encoder(width):
    """Embeddings of width `width` through two ReLU layers into rows of 100."""
    nodes = [node("Gather", ["table", "tokens"], ["embedded"]),
             node("MatMul", ["embedded", "w1"], ["h1"]), node("Relu", ["h1"], ["a1"]),
             node("MatMul", ["a1", "w2"], ["h2"]), node("Relu", ["h2"], ["a2"]),
             node("MatMul", ["a2", "w3"], ["rows"]),
             node("Unsqueeze", ["padding_mask", "last_axis"], ["mask_column"]),
             node("Mul", ["mask_column", "zero"], ["mask_zero"]),
             node("Add", ["rows", "mask_zero"], ["token_embeds"])]
    graph = model(nodes,
                  [tensor("tokens", INT32, [1, TOKENS]), tensor("padding_mask", FLOAT, [1, TOKENS])],
                  [tensor("token_embeds", FLOAT, [1, TOKENS, WIDTH])],
                  [_random("table", [len(VOCABULARY), width], 1, 0.1), _random("w1", [width, width], 2, 0.05),
                   _random("w2", [width, width], 3, 0.05), _random("w3", [width, WIDTH], 4, 0.05),
                   constant("last_axis", [-1], INT64), constant("zero", 0.0)])
    return ModelFolder(graph)


def real_width_decoder(width, layers):
    """The three frame inputs side by side through `layers` ReLU layers of `width`, scaled by t and guidance."""
    nodes = [node("Concat", ["x", "text_condition", "speech_condition"], ["frames"], axis=2),
             node("MatMul", ["frames", "w_in"], ["h0"]), node("Relu", ["h0"], ["a0"])]
    initializers = [_random("w_in", [3 * WIDTH, width], 5, 0.05), _random("w_out", [width, WIDTH], 6, 0.05),
                    constant("last_axis", [-1], INT64)]
    previous = "a0"
    for layer in range(layers):
        initializers.append(_random(f"w{layer}", [width, width], 7 + layer, 0.05))
        nodes += [node("MatMul", [previous, f"w{layer}"], [f"h{layer + 1}"]),
                  node("Relu", [f"h{layer + 1}"], [f"a{layer + 1}"])]
        previous = f"a{layer + 1}"
    nodes += [node("MatMul", [previous, "w_out"], ["raw"]),
              node("Mul", ["raw", "guidance_scale"], ["guided"]),
              node("Mul", ["guided", "t"], ["timed"]),
              node("Unsqueeze", ["padding_mask", "last_axis"], ["mask_column"]),
              node("Sub", ["timed", "mask_column"], ["v"])]
    inputs = [tensor("t", FLOAT, [1]), tensor("x", FLOAT, [1, FRAMES, WIDTH]),
              tensor("text_condition", FLOAT, [1, FRAMES, WIDTH]),
              tensor("speech_condition", FLOAT, [1, FRAMES, WIDTH]),
              tensor("guidance_scale", FLOAT, [1]), tensor("padding_mask", FLOAT, [1, FRAMES])]
    return ModelFolder(model(nodes, inputs, [tensor("v", FLOAT, [1, FRAMES, WIDTH])], initializers))


def real_width_vocoder(bucket, width):
    """A convolution of `width` channels over the mel, then the hop-512 transposed convolution."""
    nodes = [node("Conv", ["mel", "w_conv"], ["hidden"], kernel_shape=[3], pads=[1, 1]),
             node("Relu", ["hidden"], ["active"]),
             node("ConvTranspose", ["active", "w_up"], ["audio"], kernel_shape=[HOP], strides=[HOP])]
    graph = model(nodes, [tensor("mel", FLOAT, [1, WIDTH, bucket])], [tensor("audio", FLOAT, [1, 1, bucket * HOP])],
                  [_random("w_conv", [width, WIDTH, 3], 20, 0.02), _random("w_up", [width, 1, HOP], 21, 0.02)])
    return ModelFolder(graph)


@generator("luxtts_real_width", on_request=True)
def luxtts_real_width():
    """Random weights at the shapes of the real chain with a body of width 512 (decoder: six layers), for the
    benchmark."""
    folders = {"luxtts_real_width/luxtts/gpu/TextEncoder.mlmodelc": real_width_text_encoder(512),
               "luxtts_real_width/luxtts/gpu/FmDecoder.mlmodelc": real_width_decoder(512, 6),
               "luxtts_real_width/luxtts/vocoder/Vocoder282.mlmodelc": real_width_vocoder(282, 256),
               "luxtts_real_width/luxtts/vocoder/Vocoder555.mlmodelc": real_width_vocoder(555, 256),
               "luxtts_real_width/luxtts/tokens.txt": DataFile(tokens_text()),
               "luxtts_real_width/luxtts/config.json": DataFile(json.dumps({"feat_dim": WIDTH}))}
    return folders
