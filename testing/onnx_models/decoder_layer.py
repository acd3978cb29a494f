"""One real-width transformer decoder layer of the Cohere recogniser's shape, in two builds over the same random
weights, for the benchmark of a cached decoding step against recomputing the prefix (on request only).

decoder_layer_real_width/ (width 1024, 8 heads of 128, feed-forward 4096, cross-attention on 438 encoder
frames of 1280; pre-norm self-attention, cross-attention and ReLU feed-forward, each with its residual):
  prefix_recompute: hidden [1, 101, 1024], encoder_hidden_states [1, 438, 1280] → output [1, 101, 1024] (causal
      self-attention over the whole prefix), keys and values [1, 8, 101, 128] (the self-attention's).
  cached_step: hidden [1, 1, 1024], k_cache and v_cache [1, 8, 100, 128], encoder_hidden_states → output
      [1, 1, 1024], k_new and v_new [1, 8, 1, 128]. Fed the prefix build's first 100 keys and values, its output
      is the prefix build's last row.
Both project the encoder frames to cross-attention keys and values at every call, as the recogniser's
decoder does.
"""
import numpy as np

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor

WIDTH = 1024
HEADS = 8
HEAD = 128
FFN = 4096
FRAMES = 438
ENCODER = 1280
POSITION = 100


def _weights():
    rng = np.random.default_rng(2024)

    def matrix(rows, columns):
        return (rng.standard_normal((rows, columns)) * 0.02).astype(np.float32)

    names = {"wq": (WIDTH, WIDTH), "wk": (WIDTH, WIDTH), "wv": (WIDTH, WIDTH), "wo": (WIDTH, WIDTH),
             "cq": (WIDTH, WIDTH), "ck": (ENCODER, WIDTH), "cv": (ENCODER, WIDTH), "co": (WIDTH, WIDTH),
             "w1": (WIDTH, FFN), "w2": (FFN, WIDTH)}
    weights = [constant(name, matrix(*shape)) for name, shape in names.items()]
    weights += [constant("gamma", np.ones(WIDTH, dtype=np.float32)), constant("beta", np.zeros(WIDTH, dtype=np.float32)),
                constant("scale", np.float32(1.0 / np.sqrt(HEAD))), constant("split_heads", [1, -1, HEADS, HEAD], INT64),
                constant("merge_heads", [1, -1, WIDTH], INT64)]
    return weights


def _heads(source, weight, name):
    """`source` [1, T, *] · weight as [1, 8, T, 128]."""
    return [
        node("MatMul", [source, weight], [f"{name}_flat"]),
        node("Reshape", [f"{name}_flat", "split_heads"], [f"{name}_split"]),
        node("Transpose", [f"{name}_split"], [name], perm=[0, 2, 1, 3]),
    ]


def _attention(query, keys, values, out, prefix, mask=None):
    nodes = [
        node("Transpose", [keys], [f"{prefix}_kt"], perm=[0, 1, 3, 2]),
        node("MatMul", [query, f"{prefix}_kt"], [f"{prefix}_raw"]),
        node("Mul", [f"{prefix}_raw", "scale"], [f"{prefix}_scaled"]),
    ]
    scores = f"{prefix}_scaled"
    if mask:
        nodes.append(node("Add", [scores, mask], [f"{prefix}_masked"]))
        scores = f"{prefix}_masked"
    nodes += [
        node("Softmax", [scores], [f"{prefix}_weights"], axis=-1),
        node("MatMul", [f"{prefix}_weights", values], [f"{prefix}_heads"]),
        node("Transpose", [f"{prefix}_heads"], [f"{prefix}_joined"], perm=[0, 2, 1, 3]),
        node("Reshape", [f"{prefix}_joined", "merge_heads"], [out]),
    ]
    return nodes


def _layer(cached):
    nodes = [node("LayerNormalization", ["hidden", "gamma", "beta"], ["h1"], axis=-1)]
    nodes += _heads("h1", "wq", "q") + _heads("h1", "wk", "k_step") + _heads("h1", "wv", "v_step")
    if cached:
        nodes += [node("Concat", ["k_cache", "k_step"], ["keys"], axis=2),
                  node("Concat", ["v_cache", "v_step"], ["values"], axis=2),
                  node("Identity", ["k_step"], ["k_new"]), node("Identity", ["v_step"], ["v_new"])]
        nodes += _attention("q", "keys", "values", "self_out", "self")
    else:
        nodes += [node("Identity", ["k_step"], ["keys"]), node("Identity", ["v_step"], ["values"])]
        nodes += _attention("q", "keys", "values", "self_out", "self", mask="causal")
    nodes += [node("MatMul", ["self_out", "wo"], ["self_projected"]), node("Add", ["hidden", "self_projected"], ["x1"]),
              node("LayerNormalization", ["x1", "gamma", "beta"], ["h2"], axis=-1)]
    nodes += _heads("h2", "cq", "cross_q") + _heads("encoder_hidden_states", "ck", "cross_k")
    nodes += _heads("encoder_hidden_states", "cv", "cross_v")
    nodes += _attention("cross_q", "cross_k", "cross_v", "cross_out", "cross")
    nodes += [node("MatMul", ["cross_out", "co"], ["cross_projected"]), node("Add", ["x1", "cross_projected"], ["x2"]),
              node("LayerNormalization", ["x2", "gamma", "beta"], ["h3"], axis=-1),
              node("MatMul", ["h3", "w1"], ["inner"]), node("Relu", ["inner"], ["activated"]),
              node("MatMul", ["activated", "w2"], ["ffn"]), node("Add", ["x2", "ffn"], ["output"])]
    initializers = _weights()
    encoder = tensor("encoder_hidden_states", FLOAT, [1, FRAMES, ENCODER])
    if cached:
        inputs = [tensor("hidden", FLOAT, [1, 1, WIDTH]), tensor("k_cache", FLOAT, [1, HEADS, POSITION, HEAD]),
                  tensor("v_cache", FLOAT, [1, HEADS, POSITION, HEAD]), encoder]
        outputs = [tensor("output", FLOAT, [1, 1, WIDTH]), tensor("k_new", FLOAT, [1, HEADS, 1, HEAD]),
                   tensor("v_new", FLOAT, [1, HEADS, 1, HEAD])]
    else:
        steps = POSITION + 1
        causal = np.triu(np.full((steps, steps), -1e9, dtype=np.float32), k=1).reshape(1, 1, steps, steps)
        initializers.append(constant("causal", causal))
        inputs = [tensor("hidden", FLOAT, [1, steps, WIDTH]), encoder]
        outputs = [tensor("output", FLOAT, [1, steps, WIDTH]), tensor("keys", FLOAT, [1, HEADS, steps, HEAD]),
                   tensor("values", FLOAT, [1, HEADS, steps, HEAD])]
    return model(nodes, inputs, outputs, initializers, name="decoder_layer", check=False)


@generator("decoder_layer_real_width", on_request=True)
def decoder_layer_real_width():
    return {
        "decoder_layer_real_width/cached_step": ModelFolder(_layer(cached=True)),
        "decoder_layer_real_width/prefix_recompute": ModelFolder(_layer(cached=False)),
    }
