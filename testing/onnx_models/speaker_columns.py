"""Graph pieces shared by the streaming diarizers' tiny models, where a tone's frequency is a speaker.

Speaker k (1–7) is a sine at 1000·k Hz and speaker 8 one at 1500 Hz (testing/tone_script.h). In the
16-kHz log-mel models a tone is read as c_k: the mean of its two mel bands (MEL_BANDS) minus the mean of all
128 bands, about 9 or more for a tone and at most about 4 for noise. Output columns follow arrival: speakers
are ordered by the first row in which they are active in what the model sees, silent ones last, so that a
column keeps its speaker only through the speaker cache, the FIFO and the stitching of the diarizers.
"""
import numpy as np

from onnx_models import tone_speakers
from onnx_models.graph import FLOAT, INT64, constant, node

SAMPLE_RATE = 16000
FREQUENCIES = (1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 6000.0, 7000.0, 1500.0)
MEL_BANDS = ((41, 42), (70, 71), (87, 88), (99, 100), (108, 109), (116, 117), (122, 123), (58, 59))
MEL_FEATURES = 128
SUB_FRAMES = 8  # mel frames per encoder frame
EMBEDDING = 512


def pre_encoder_weights():
    """W [1024, 512]: 8 stacked mel frames of 128 bands → dimension 8k + j = c_k of sub-frame j."""
    weights = np.zeros((SUB_FRAMES * MEL_FEATURES, EMBEDDING), dtype=np.float32)
    for k, (a, b) in enumerate(MEL_BANDS):
        for j in range(SUB_FRAMES):
            column = 8 * k + j
            rows = slice(j * MEL_FEATURES, (j + 1) * MEL_FEATURES)
            weights[rows, column] -= 1.0 / MEL_FEATURES
            weights[j * MEL_FEATURES + a, column] += 0.5
            weights[j * MEL_FEATURES + b, column] += 0.5
    return weights


def sub_frame_means(speakers=len(MEL_BANDS)):
    """[512, speakers]: the mean of dimensions 8k … 8k + 7 into column k."""
    weights = np.zeros((EMBEDDING, speakers), dtype=np.float32)
    for k in range(speakers):
        weights[8 * k:8 * k + 8, k] = 1.0 / SUB_FRAMES
    return weights


def orthonormal_rows(count, size, seed):
    """[count, size]: orthonormal rows of a fixed random basis."""
    q, _ = np.linalg.qr(np.random.default_rng(seed).normal(size=(size, size)))
    return q[:, :count].T.astype(np.float32)


def log_power_nodes(prefix, signal, frequencies, kernel, stride):
    """Nodes and initializers: signal [n, 1, samples] → prefix + "log_power" [n, tones, frames], the
    ln(1 + power) of each tone over windows of `kernel` samples every `stride`."""
    nodes = [
        node("Conv", [signal, prefix + "kernels"], [prefix + "pairs"], strides=[stride]),
        node("Mul", [prefix + "pairs", prefix + "pairs"], [prefix + "squares"]),
        node("Conv", [prefix + "squares", prefix + "pair_sums"], [prefix + "power"]),
        node("Add", [prefix + "power", prefix + "one"], [prefix + "power_plus_one"]),
        node("Log", [prefix + "power_plus_one"], [prefix + "log_power"]),
    ]
    initializers = [
        constant(prefix + "kernels", tone_speakers.tone_kernels(frequencies, kernel)),
        constant(prefix + "pair_sums", tone_speakers.pair_sums(len(frequencies))),
        constant(prefix + "one", 1.0),
    ]
    return nodes, initializers


def arrival_order(prefix, activity, count, columns, threshold):
    """Nodes and initializers: activity [1, rows, count] → prefix + "order" [columns] (int64), the speakers
    ordered by the first row whose activity exceeds `threshold`, silent speakers last (lower index first among
    equals)."""
    p = prefix
    nodes = [
        node("Greater", [activity, p + "threshold"], [p + "active_flags"]),
        node("Cast", [p + "active_flags"], [p + "active"], to=FLOAT),
        node("ArgMax", [p + "active"], [p + "first"], axis=1, keepdims=0),
        node("ReduceMax", [p + "active"], [p + "any"], axes=[1], keepdims=0),
        node("Cast", [p + "first"], [p + "first_row"], to=FLOAT),
        node("Sub", [p + "one_flag", p + "any"], [p + "silent"]),
        node("Mul", [p + "silent", p + "late"], [p + "silent_late"]),
        node("Add", [p + "first_row", p + "silent_late"], [p + "arrival"]),
        node("Add", [p + "arrival", p + "tie_break"], [p + "key"]),
        node("TopK", [p + "key", p + "columns"], [p + "keys", p + "order_rows"], axis=1, largest=0, sorted=1),
        node("Reshape", [p + "order_rows", p + "order_shape"], [p + "order"]),
    ]
    initializers = [
        constant(p + "threshold", float(threshold)),
        constant(p + "one_flag", 1.0),
        constant(p + "late", 1.0e6),
        constant(p + "tie_break", [1e-3 * k for k in range(count)]),
        constant(p + "columns", [columns], INT64),
        constant(p + "order_shape", [columns], INT64),
    ]
    return nodes, initializers


def packed_sequence(chunk_rows, embeddings, packed):
    """Nodes and initializers of a streaming model's front: the inputs chunk [1, 8 · chunk_rows, 128],
    spkcache, fifo and their lengths → `embeddings` [1, chunk_rows, 512] (the pre-encoder) and `packed`, the
    valid cache rows ‖ the valid FIFO rows ‖ `embeddings`."""
    nodes = [
        node("Reshape", ["chunk", "stack_shape"], ["stacked"]),
        node("MatMul", ["stacked", "pre_encoder"], [embeddings]),
        node("Cast", ["spkcache_lengths"], ["cache_rows"], to=INT64),
        node("Cast", ["fifo_lengths"], ["fifo_rows"], to=INT64),
        node("Slice", ["spkcache", "zero", "cache_rows", "one_axis"], ["cache_valid"]),
        node("Slice", ["fifo", "zero", "fifo_rows", "one_axis"], ["fifo_valid"]),
        node("Concat", ["cache_valid", "fifo_valid", embeddings], [packed], axis=1),
    ]
    initializers = [
        constant("stack_shape", [1, chunk_rows, SUB_FRAMES * MEL_FEATURES], INT64),
        constant("pre_encoder", pre_encoder_weights()),
        constant("zero", [0], INT64),
        constant("one_axis", [1], INT64),
    ]
    return nodes, initializers


def random_layers(rows, count, seed):
    """Nodes, initializers and the name of their result: `count` residual 512-wide layers of random weights
    at 1e-4 over `rows` (for benchmarks: the width of a real model, changing nothing measurable)."""
    rng = np.random.default_rng(seed)
    nodes, initializers = [], []
    for layer in range(count):
        weights = rng.normal(0.0, 1e-4, size=(EMBEDDING, EMBEDDING)).astype(np.float32)
        nodes += [node("MatMul", [rows, f"layer{layer}"], [f"mixed{layer}"]),
                  node("Add", [rows, f"mixed{layer}"], [f"rows{layer}"])]
        initializers.append(constant(f"layer{layer}", weights))
        rows = f"rows{layer}"
    return nodes, initializers, rows
