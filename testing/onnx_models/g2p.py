"""Tiny grapheme-to-phoneme models with hand-set weights, for the neural front ends of
engine/synthesis/frontend/european: each pair copies its input back, so a test knows the answer.

English pair (G2PEncoder, G2PDecoder; widths of 64): the encoder gives the one-hot rows of its ids; the
decoder's row i is the encoder's row min(position − 1, N − 1), so a word comes out letter by letter and then
the end id; id 63 ("!") gains Σ|mask row sum + 10000·(L − 1 − i)|, so a wrong causal mask shows as "!".

Multilingual pair (MultilingualG2PEncoder, MultilingualG2PDecoder; widths of 260): the encoder gives the
one-hot rows of its byte ids times the attention mask; the decoder's row i is the encoder's row i + 7 (past
the prefix "<fra>: "), with c read as k; past the end, the end id 1.

Variants reach the callers' other paths: no end, NaN logits, tied top logits, no "logits", rank-2 logits,
byte 0xC3 as 0xFF (not UTF-8), a bounded encoder input.
"""
import numpy as np

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

ENGLISH_WIDTH = 64
MULTILINGUAL_WIDTH = 260
BYTE_OFFSET = 3


def _unit(width, index, value=1.0):
    row = np.zeros(width, dtype=np.float32)
    row[index] = value
    return row.tolist()


def _one_hot_encoder(width, masked, bound):
    """input_ids [1, n] (and attention_mask [1, n]) → hidden [1, n, width], one-hot rows (times the mask)."""
    output = "last_hidden_state" if masked else "encoder_hidden_states"
    nodes = [node("Cast", ["input_ids"], ["ids64"], to=INT64),
             node("OneHot", ["ids64", "depth", "off_on"], ["one_hot"], axis=-1)]
    inputs = [tensor("input_ids", INT32, [1, "n"])]
    if masked:
        inputs.append(tensor("attention_mask", INT32, [1, "n"]))
        nodes += [node("Cast", ["attention_mask"], ["mask_float"], to=FLOAT),
                  node("Unsqueeze", ["mask_float", "last_axis"], ["mask_column"]),
                  node("Mul", ["one_hot", "mask_column"], [output])]
    else:
        nodes[1].output[0] = output
    graph = model(nodes, inputs, [tensor(output, FLOAT, [1, "n", width])],
                  [constant("depth", [width], INT64), constant("off_on", [0.0, 1.0]),
                   constant("last_axis", [-1], INT64)])
    manifest = None
    if bound is not None:
        shape = {"shape": [1, bound], "ranges": [[1, 1], [1, bound]]}
        manifest = {"shapes": {name: shape for name in ["input_ids", "attention_mask"][:2 if masked else 1]}}
    return ModelFolder(graph, manifest=manifest)


def _departures(nodes, initializers, width, variant, logits):
    """Appends the nodes of a variant after the scores `logits` [1, L, width]; returns the output tensor."""
    name = "scores" if variant == "no_logits" else "logits"
    result = logits
    if variant == "no_end":
        initializers.append(constant("a_row", _unit(width, 4)))
        nodes += [node("Mul", [logits, "zero_f"], ["cleared"]), node("Add", ["cleared", "a_row"], ["ended"])]
        initializers.append(constant("zero_f", 0.0))
        result = "ended"
    elif variant == "nan_logits":
        initializers.append(constant("nan_first", [float("nan")] + [0.0] * (width - 1)))
        nodes.append(node("Add", [logits, "nan_first"], ["with_nan"]))
        result = "with_nan"
    elif variant == "tied_logits":
        initializers.append(constant("last_column", _unit(width, width - 1)))
        nodes += [node("ReduceMax", [logits], ["row_max"], axes=[2], keepdims=1),
                  node("Mul", ["row_max", "last_column"], ["tie"]), node("Add", [logits, "tie"], ["tied"])]
        result = "tied"
    elif variant == "rank2_logits":
        initializers.append(constant("batch_axis", [0], INT64))
        nodes.append(node("Squeeze", [logits, "batch_axis"], ["flat"]))
        nodes.append(node("Identity", ["flat"], [name]))
        return tensor(name, FLOAT, ["L", width])
    nodes.append(node("Identity", [result], [name]))
    return tensor(name, FLOAT, [1, "L", width])


def _english_decoder(variant):
    nodes = [
        # L from the decoder ids, positions − 1 capped at N − 1: the encoder rows to copy.
        node("Shape", ["decoder_input_ids"], ["ids_shape"]),
        node("Gather", ["ids_shape", "one_i64"], ["length"]),
        node("Shape", ["encoder_hidden_states"], ["hidden_shape"]),
        node("Gather", ["hidden_shape", "one_i64"], ["n"]),
        node("Sub", ["n", "one_i64"], ["last_row"]),
        node("Cast", ["position_ids"], ["positions"], to=INT64),
        node("Sub", ["positions", "one_i64"], ["wanted"]),
        node("Min", ["wanted", "last_row"], ["rows"]),
        node("Squeeze", ["rows", "batch_axis"], ["row_list"]),
        node("Gather", ["encoder_hidden_states", "row_list"], ["copied"], axis=1),
        # Σ_i |Σ_j mask[i, j] + 10000 · (L − 1 − i)| goes to id 63.
        node("ReduceSum", ["causal_mask", "row_axis"], ["row_sums"], keepdims=0),
        node("Range", ["zero_i64", "length", "one_i64"], ["row_index"]),
        node("Sub", ["length", "one_i64"], ["last_index"]),
        node("Sub", ["last_index", "row_index"], ["masked_count"]),
        node("Cast", ["masked_count"], ["masked_float"], to=FLOAT),
        node("Mul", ["masked_float", "ten_thousand"], ["expected"]),
        node("Add", ["row_sums", "expected"], ["deviation_rows"]),
        node("Abs", ["deviation_rows"], ["deviation_abs"]),
        node("ReduceSum", ["deviation_abs"], ["deviation"], keepdims=0),
        node("Mul", ["deviation", "bang_column"], ["bang"]),
        node("Add", ["copied", "bang"], ["base_logits"]),
    ]
    initializers = [constant("one_i64", 1, INT64), constant("zero_i64", 0, INT64),
                    constant("batch_axis", [0], INT64), constant("row_axis", [2], INT64),
                    constant("ten_thousand", 10000.0), constant("bang_column", _unit(ENGLISH_WIDTH, 63))]
    output = _departures(nodes, initializers, ENGLISH_WIDTH, variant, "base_logits")
    inputs = [tensor("decoder_input_ids", INT32, [1, "L"]), tensor("position_ids", INT32, [1, "L"]),
              tensor("encoder_hidden_states", FLOAT, [1, "N", ENGLISH_WIDTH]),
              tensor("causal_mask", FLOAT, [1, "L", "L"])]
    # The batch axis of the initializer name is shared with the departures; keep one copy.
    unique = {tensor_proto.name: tensor_proto for tensor_proto in initializers}
    return ModelFolder(model(nodes, inputs, [output], list(unique.values())))


def _byte_map(variant):
    """The decoder's copy: identity over the byte ids, c as k (and with invalid_utf8, 0xC3 as 0xFF)."""
    matrix = np.eye(MULTILINGUAL_WIDTH, dtype=np.float32)
    moves = [(ord("c"), ord("k"))] + ([(0xC3, 0xFF)] if variant == "invalid_utf8" else [])
    for source, target in moves:
        matrix[source + BYTE_OFFSET, :] = 0
        matrix[source + BYTE_OFFSET, target + BYTE_OFFSET] = 1
    return matrix.tolist()


def _multilingual_decoder(variant):
    nodes = [
        node("Shape", ["decoder_input_ids"], ["ids_shape"]),
        node("Gather", ["ids_shape", "one_i64"], ["length"]),
        node("Shape", ["encoder_hidden_states"], ["hidden_shape"]),
        node("Gather", ["hidden_shape", "one_i64"], ["n"]),
        node("Range", ["zero_i64", "length", "one_i64"], ["row_index"]),
        node("Add", ["row_index", "prefix_length"], ["wanted"]),
        node("Less", ["wanted", "n"], ["inside"]),
        node("Sub", ["n", "one_i64"], ["last_row"]),
        node("Min", ["wanted", "last_row"], ["rows"]),
        node("Gather", ["encoder_hidden_states", "rows"], ["copied"], axis=1),
        node("MatMul", ["copied", "byte_map"], ["mapped"]),
        # The mask takes part: every row is scaled by its largest value, 1.
        node("ReduceMax", ["encoder_attention_mask"], ["mask_max"], keepdims=0),
        node("Cast", ["mask_max"], ["mask_scale"], to=FLOAT),
        node("Mul", ["mapped", "mask_scale"], ["scaled"]),
        node("Unsqueeze", ["inside", "column_axes"], ["inside_column"]),
        node("Where", ["inside_column", "scaled", "end_row"], ["base_logits"]),
    ]
    initializers = [constant("one_i64", 1, INT64), constant("zero_i64", 0, INT64),
                    constant("prefix_length", 7, INT64), constant("column_axes", [0, 2], INT64),
                    constant("byte_map", _byte_map(variant)), constant("end_row", _unit(MULTILINGUAL_WIDTH, 1))]
    output = _departures(nodes, initializers, MULTILINGUAL_WIDTH, variant, "base_logits")
    inputs = [tensor("decoder_input_ids", INT32, [1, "L"]),
              tensor("encoder_hidden_states", FLOAT, [1, "n", MULTILINGUAL_WIDTH]),
              tensor("encoder_attention_mask", INT32, [1, "n"])]
    return ModelFolder(model(nodes, inputs, [output], initializers))


ENGLISH_VARIANTS = ["plain", "no_end", "nan_logits", "tied_logits", "no_logits", "rank2_logits", "bounded"]
MULTILINGUAL_VARIANTS = ENGLISH_VARIANTS + ["invalid_utf8"]


@generator("g2p_english")
def g2p_english():
    """Folders g2p_english/<variant>/G2PEncoder.mlmodelc and …/G2PDecoder.mlmodelc."""
    folders = {}
    for variant in ENGLISH_VARIANTS:
        bound = 6 if variant == "bounded" else None
        folders[f"g2p_english/{variant}/G2PEncoder.mlmodelc"] = _one_hot_encoder(ENGLISH_WIDTH, False, bound)
        folders[f"g2p_english/{variant}/G2PDecoder.mlmodelc"] = _english_decoder(variant)
    return folders


@generator("g2p_multilingual")
def g2p_multilingual():
    """Folders g2p_multilingual/<variant>/MultilingualG2PEncoder.mlmodelc and …Decoder.mlmodelc."""
    folders = {}
    for variant in MULTILINGUAL_VARIANTS:
        bound = 10 if variant == "bounded" else None
        folders[f"g2p_multilingual/{variant}/MultilingualG2PEncoder.mlmodelc"] = _one_hot_encoder(
            MULTILINGUAL_WIDTH, True, bound)
        folders[f"g2p_multilingual/{variant}/MultilingualG2PDecoder.mlmodelc"] = _multilingual_decoder(variant)
    return folders
