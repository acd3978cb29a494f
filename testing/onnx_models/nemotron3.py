"""The Nemotron-3 diarizer's models for the fast geometry (chunk 13 encoder frames, FIFO 40, cache 264,
packed 317 rows), monolithic and split, with hand-set weights (see speaker_columns), and its weight files.

Each packed row r gives speaker_preds[r, k] = σ(2 · mean_j(E[8k + j]) − 10) and the 10-ms rows
speaker_preds_10ms[8r + j, k] = σ(2 · E[8k + j] − 10), zero beyond the valid rows, columns in arrival order.
pre_encode_proj_t.bin is the pre-encoder W [1024, 512]; learnable_sil_emb.bin is 512 × −1.
"""
import numpy as np

from onnx_models import speaker_columns as columns
from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

CHUNK_ROWS = 13
CACHE = 264
FIFO = 40
PACKED = CACHE + FIFO + CHUNK_ROWS
SPEAKERS = 8


def _head(rows, mask):
    """rows [1, 317, 512] and mask [1, 317, 1] → speaker_preds [1, 317, 8], speaker_preds_10ms [1, 2536, 8]."""
    nodes = [
        node("MatMul", [rows, "means"], ["mean"]),
        node("Mul", ["mean", "two"], ["doubled"]),
        node("Sub", ["doubled", "ten"], ["logit"]),
        node("Sigmoid", ["logit"], ["activity_raw"]),
        node("Mul", ["activity_raw", mask], ["activity"]),
        node("Slice", [rows, "zero", "sixty_four", "two_axis"], ["tone_dims"]),
        node("Reshape", ["tone_dims", "by_tone"], ["tones"]),
        node("Transpose", ["tones"], ["by_sub_frame"], perm=[0, 1, 3, 2]),
        node("Reshape", ["by_sub_frame", "hires_shape"], ["hires_values"]),
        node("Mul", ["hires_values", "two"], ["hires_doubled"]),
        node("Sub", ["hires_doubled", "ten"], ["hires_logit"]),
        node("Sigmoid", ["hires_logit"], ["hires_raw"]),
        node("Expand", [mask, "mask_wide"], ["mask_rows"]),
        node("Reshape", ["mask_rows", "hires_mask_shape"], ["hires_mask"]),
        node("Mul", ["hires_raw", "hires_mask"], ["hires"]),
    ]
    initializers = [
        constant("means", columns.sub_frame_means()), constant("two", 2.0), constant("ten", 10.0),
        constant("zero", [0], INT64), constant("sixty_four", [64], INT64), constant("two_axis", [2], INT64),
        constant("by_tone", [1, PACKED, 8, 8], INT64), constant("hires_shape", [1, PACKED * 8, 8], INT64),
        constant("mask_wide", [1, PACKED, 8], INT64), constant("hires_mask_shape", [1, PACKED * 8, 1], INT64),
    ]
    order_nodes, order_initializers = columns.arrival_order("arrival_", "activity", SPEAKERS, SPEAKERS, 0.5)
    nodes += order_nodes + [node("Gather", ["activity", "arrival_order"], ["speaker_preds"], axis=2),
                            node("Gather", ["hires", "arrival_order"], ["speaker_preds_10ms"], axis=2)]
    return nodes, initializers + order_initializers


def _outputs():
    return [tensor("speaker_preds", FLOAT, [1, PACKED, SPEAKERS]),
            tensor("speaker_preds_10ms", FLOAT, [1, PACKED * 8, SPEAKERS])]


def monolithic(extra_layers=0, seed=5):
    """The monolithic model; `extra_layers` adds residual 512-wide layers of random weights at 1e-4 over the
    packed rows (for benchmarks, changing nothing measurable)."""
    nodes, initializers = columns.packed_sequence(CHUNK_ROWS, "chunk_pre_encode_embs", "valid")
    nodes += [
        node("Shape", ["valid"], ["valid_shape"]),
        node("Slice", ["valid_shape", "one_axis", "two_axis", "zero"], ["valid_rows"]),
        node("Sub", ["packed_rows", "valid_rows"], ["missing_rows"]),
        node("Concat", ["pad_head", "missing_rows", "zero"], ["pads"], axis=0),
        node("Pad", ["valid", "pads"], ["padded"], mode="constant"),
        node("Range", ["zero_scalar", "packed_scalar", "one_scalar"], ["positions"]),
        node("Less", ["positions", "valid_rows"], ["valid_flags"]),
        node("Cast", ["valid_flags"], ["valid_mask"], to=FLOAT),
        node("Reshape", ["valid_mask", "mask_shape"], ["mask"]),
    ]
    initializers += [
        constant("packed_rows", [PACKED], INT64), constant("pad_head", [0, 0, 0, 0], INT64),
        constant("zero_scalar", 0, INT64), constant("packed_scalar", PACKED, INT64), constant("one_scalar", 1, INT64),
        constant("mask_shape", [1, PACKED, 1], INT64),
    ]
    layer_nodes, layer_initializers, rows = columns.random_layers("padded", extra_layers, seed)
    nodes += layer_nodes
    initializers += layer_initializers
    head_nodes, head_initializers = _head(rows, "mask")
    names = {i.name for i in initializers}
    initializers += [i for i in head_initializers if i.name not in names]
    inputs = [tensor("chunk", FLOAT, [1, CHUNK_ROWS * 8, 128]), tensor("chunk_lengths", INT32, [1]),
              tensor("spkcache", FLOAT, [1, CACHE, 512]), tensor("spkcache_lengths", INT32, [1]),
              tensor("fifo", FLOAT, [1, FIFO, 512]), tensor("fifo_lengths", INT32, [1])]
    outputs = _outputs() + [tensor("chunk_pre_encode_embs", FLOAT, [1, CHUNK_ROWS, 512])]
    return model(nodes + head_nodes, inputs, outputs, initializers)


def split():
    nodes = [
        node("Reshape", ["attn_bias", "mask_shape"], ["bias_rows"]),
        node("Greater", ["bias_rows", "minus_one"], ["unbiased"]),
        node("Cast", ["unbiased"], ["unbiased_mask"], to=FLOAT),
        node("Mul", ["output_mask", "unbiased_mask"], ["mask"]),
    ]
    initializers = [constant("mask_shape", [1, PACKED, 1], INT64), constant("minus_one", -1.0)]
    head_nodes, head_initializers = _head("packed", "mask")
    inputs = [tensor("packed", FLOAT, [1, PACKED, 512]), tensor("attn_bias", FLOAT, [1, 1, 1, PACKED]),
              tensor("output_mask", FLOAT, [1, PACKED, 1])]
    return model(nodes + head_nodes, inputs, _outputs(), initializers + head_initializers)


@generator("nemotron3")
def nemotron3():
    return {
        "nemotron3/monolithic/v2/Nemotron3Diarizer_fast.mlmodelc": ModelFolder(monolithic()),
        "nemotron3/split/Nemotron3DiarizerFastSplit.mlmodelc": ModelFolder(split()),
        "nemotron3/pre_encode_proj_t.bin": DataFile(columns.pre_encoder_weights().astype("<f4").tobytes()),
        "nemotron3/learnable_sil_emb.bin": DataFile(np.full(512, -1.0, dtype="<f4").tobytes()),
    }


@generator("nemotron3_bench")
def nemotron3_bench():
    return {
        "nemotron3_bench/monolithic/v2/Nemotron3Diarizer_fast.mlmodelc": ModelFolder(monolithic(extra_layers=1)),
        "nemotron3_bench/learnable_sil_emb.bin": DataFile(np.full(512, -1.0, dtype="<f4").tobytes()),
    }
