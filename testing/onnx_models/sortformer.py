"""The Sortformer diarizers' models with hand-set weights (see speaker_columns), and variants for the
reading and error paths.

sortformer/ holds streaming models for the fast preset (chunk [1, 112, 128], a speaker cache of 188 and a FIFO
of 40 rows of 512): the packed sequence valid cache ‖ valid FIFO ‖ the chunk's 14 pre-encoded rows gives one
row of four speaker probabilities per row, σ(2(mean of c_k over the 8 sub-frames − 5)) in arrival order.
offline_sortformer/ holds the whole-file model (mel [1, 128, 3072] → speaker_preds [1, 384, 4]).
"""

from onnx_models import speaker_columns as columns
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, INT32, INT64, constant, model, node, tensor

CHUNK_FRAMES = 112
CACHE = 188
FIFO = 40
SPEAKERS = 4
GEOMETRY = {"chunk_len": "6", "chunk_left_context": "1", "chunk_right_context": "7", "fifo_len": "40",
            "spkcache_len": "188"}


def _activity_nodes(prefix, rows):
    """rows [1, R, 512] → prefix + "activity" [1, R, 8] = σ(2 · mean_j(c_k) − 10)."""
    nodes = [
        node("MatMul", [rows, prefix + "means"], [prefix + "mean"]),
        node("Mul", [prefix + "mean", prefix + "two"], [prefix + "doubled"]),
        node("Sub", [prefix + "doubled", prefix + "ten"], [prefix + "logit"]),
        node("Sigmoid", [prefix + "logit"], [prefix + "activity"]),
    ]
    initializers = [constant(prefix + "means", columns.sub_frame_means()), constant(prefix + "two", 2.0),
                    constant(prefix + "ten", 10.0)]
    return nodes, initializers


def streaming(outputs=("speaker_preds", "chunk_pre_encoder_embs", "chunk_pre_encoder_lengths"),
              embeddings_type=FLOAT, metadata=None, extra_layers=0, seed=3):
    """The streaming model. `outputs` names the three outputs (None leaves one out; "empty_lengths" gives a
    lengths output without elements); `extra_layers` adds residual 512-wide layers of random weights at 1e-4
    (for benchmarks, changing nothing measurable)."""
    preds_name, embs_name, lengths_name = outputs
    nodes, initializers = columns.packed_sequence(CHUNK_FRAMES // 8, "embeddings", "packed")
    layer_nodes, layer_initializers, rows = columns.random_layers("packed", extra_layers, seed)
    nodes += layer_nodes
    initializers += layer_initializers
    activity_nodes, activity_initializers = _activity_nodes("", rows)
    order_nodes, order_initializers = columns.arrival_order("arrival_", "activity", 8, SPEAKERS, 0.5)
    nodes += activity_nodes + order_nodes
    initializers += activity_initializers + order_initializers
    graph_outputs = []
    if preds_name:
        nodes.append(node("Gather", ["activity", "arrival_order"], [preds_name], axis=2))
        graph_outputs.append(tensor(preds_name, FLOAT, [1, "rows", SPEAKERS]))
    if embs_name:
        if embeddings_type == FLOAT16:
            nodes.append(node("Cast", ["embeddings"], [embs_name], to=FLOAT16))
        else:
            nodes.append(node("Identity", ["embeddings"], [embs_name]))
        graph_outputs.append(tensor(embs_name, embeddings_type, [1, CHUNK_FRAMES // 8, 512]))
    if lengths_name == "empty_lengths":
        nodes.append(node("Slice", ["chunk_lengths", "zero", "zero", "zero"], ["chunk_pre_encoder_lengths"]))
        graph_outputs.append(tensor("chunk_pre_encoder_lengths", INT32, [0]))
    elif lengths_name:
        nodes += [node("Add", ["chunk_lengths", "seven"], ["rounded_up"]),
                  node("Div", ["rounded_up", "eight"], [lengths_name])]
        initializers += [constant("seven", [7], INT32), constant("eight", [8], INT32)]
        graph_outputs.append(tensor(lengths_name, INT32, [1]))
    inputs = [tensor("chunk", FLOAT, [1, CHUNK_FRAMES, 128]), tensor("chunk_lengths", INT32, [1]),
              tensor("spkcache", FLOAT, [1, CACHE, 512]), tensor("spkcache_lengths", INT32, [1]),
              tensor("fifo", FLOAT, [1, FIFO, 512]), tensor("fifo_lengths", INT32, [1])]
    return model(nodes, inputs, graph_outputs, initializers,
                 metadata=GEOMETRY if metadata is None else metadata)


def offline(window_frames=384, extra_layers=0):
    """mel [1, 128, 8 × window_frames] band-major, mel_length [1] → speaker_preds [1, window_frames, 4]."""
    nodes = [
        node("Transpose", ["mel"], ["frames"], perm=[0, 2, 1]),
        node("Reshape", ["frames", "stack_shape"], ["stacked"]),
        node("MatMul", ["stacked", "pre_encoder"], ["embeddings"]),
        node("Mul", ["mel_length", "zero_int"], ["unused_length"]),
        node("Cast", ["unused_length"], ["length_term"], to=FLOAT),
        node("Add", ["embeddings", "length_term"], ["rows"]),
    ]
    initializers = [constant("stack_shape", [1, window_frames, 1024], INT64),
                    constant("pre_encoder", columns.pre_encoder_weights()), constant("zero_int", [0], INT32)]
    activity_nodes, activity_initializers = _activity_nodes("", "rows")
    order_nodes, order_initializers = columns.arrival_order("arrival_", "activity", 8, SPEAKERS, 0.5)
    nodes += activity_nodes + order_nodes + [node("Gather", ["activity", "arrival_order"], ["speaker_preds"],
                                                  axis=2)]
    initializers += activity_initializers + order_initializers
    return model(nodes, [tensor("mel", FLOAT, [1, 128, 8 * window_frames]), tensor("mel_length", INT32, [1])],
                 [tensor("speaker_preds", FLOAT, [1, window_frames, SPEAKERS])], initializers)


@generator("sortformer")
def sortformer():
    names_out = ("speaker_preds_out", "chunk_pre_encoder_embs_out", "chunk_pre_encoder_lengths_out")
    mismatched = dict(GEOMETRY, chunk_len="340")
    return {
        "sortformer/Sortformer.mlmodelc": ModelFolder(streaming()),
        "sortformer/SortformerOut.mlmodelc": ModelFolder(streaming(outputs=names_out)),
        "sortformer/SortformerHalf.mlmodelc": ModelFolder(streaming(outputs=names_out, embeddings_type=FLOAT16)),
        "sortformer/SortformerNoPreds.mlmodelc": ModelFolder(
            streaming(outputs=(None, "chunk_pre_encoder_embs", "chunk_pre_encoder_lengths"))),
        "sortformer/SortformerNoLengths.mlmodelc": ModelFolder(
            streaming(outputs=("speaker_preds", "chunk_pre_encoder_embs", "empty_lengths"))),
        "sortformer/SortformerNoEmbeddings.mlmodelc": ModelFolder(
            streaming(outputs=("speaker_preds", None, "chunk_pre_encoder_lengths"))),
        "sortformer/SortformerMismatch.mlmodelc": ModelFolder(streaming(metadata=mismatched)),
        "sortformer/SortformerNoGeometry.mlmodelc": ModelFolder(
            streaming(metadata=dict(GEOMETRY, fifo_len="40 "))),
        "offline_sortformer/SortformerOffline.mlmodelc": ModelFolder(offline()),
    }


@generator("sortformer_bench")
def sortformer_bench():
    return {"sortformer_bench/Sortformer.mlmodelc": ModelFolder(streaming(extra_layers=1)),
            "sortformer_bench/SortformerOffline.mlmodelc": ModelFolder(offline(extra_layers=0))}
