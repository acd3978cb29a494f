"""Tiny Supertonic-3 models whose outputs are known from their inputs.

supertonic3/ holds a repository folder's models (T = 128 text positions, C = 144 latent channels):

  DurationPredictor.mlmodelc  "duration" [1] = 0.02 · Σ text_mask + style_dp[0, 0, 0].
  TextEncoder.mlmodelc        "text_emb" [1, 1, T] = text_ids · text_mask + style_ttl[0, 0, 0].
  VectorEstimator.mlmodelc and VectorEstimatorVariants/VectorEstimator_int8.mlmodelc (any latent length P),
  VectorEstimatorVariants/VectorEstimator_L<b>_int4.mlmodelc (P = b for b = 128, 256, 512):
      "denoised_latent" = (x · (r − 1) + target) / r · latent_mask with r = total_step − current_step and
      target[c, t] = text_emb[0, 0, 4] / 1000 + c / 1000 + t · 10⁻⁵, so the last step lands on the target.
  Vocoder.mlmodelc            "wav" [1, L · 3072]: each latent step's channel 143 repeated 3,072 times.
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

T = 128
C = 144
HOP = 3072


def _duration_predictor():
    nodes = [node("ReduceSum", ["text_mask"], ["mask_sum"], keepdims=0),
             node("Mul", ["mask_sum", "rate"], ["mask_seconds"]),
             node("Slice", ["style_dp", "first", "second", "axes"], ["style_first"]),
             node("Reshape", ["style_first", "one_shape"], ["style_value"]),
             node("Add", ["mask_seconds", "style_value"], ["duration"])]
    initializers = [constant("rate", 0.02), constant("first", [0, 0, 0], INT64),
                    constant("second", [1, 1, 1], INT64), constant("axes", [0, 1, 2], INT64),
                    constant("one_shape", [1], INT64)]
    inputs = [tensor("text_ids", INT32, [1, T]), tensor("text_mask", FLOAT, [1, 1, T]),
              tensor("style_dp", FLOAT, [1, 8, 16])]
    return ModelFolder(model(nodes, inputs, [tensor("duration", FLOAT, [1])], initializers))


def _text_encoder():
    nodes = [node("Cast", ["text_ids"], ["ids_float"], to=FLOAT),
             node("Reshape", ["ids_float", "row_shape"], ["ids_row"]),
             node("Mul", ["ids_row", "text_mask"], ["masked"]),
             node("Slice", ["style_ttl", "first", "second", "axes"], ["style_first"]),
             node("Add", ["masked", "style_first"], ["text_emb"])]
    initializers = [constant("row_shape", [1, 1, T], INT64), constant("first", [0, 0, 0], INT64),
                    constant("second", [1, 1, 1], INT64), constant("axes", [0, 1, 2], INT64)]
    inputs = [tensor("text_ids", INT32, [1, T]), tensor("text_mask", FLOAT, [1, 1, T]),
              tensor("style_ttl", FLOAT, [1, 50, 256])]
    return ModelFolder(model(nodes, inputs, [tensor("text_emb", FLOAT, [1, 1, T])], initializers))


def _vector_estimator(length):
    p = length if length else "P"
    nodes = [node("Shape", ["noisy_latent"], ["latent_shape"]),
             node("Gather", ["latent_shape", "two"], ["p"]),
             node("Range", ["zero", "p", "one"], ["time_index"]),
             node("Cast", ["time_index"], ["time_float"], to=FLOAT),
             node("Mul", ["time_float", "time_scale"], ["time_term"]),
             node("Reshape", ["time_term", "time_shape"], ["time_row"]),
             node("Slice", ["text_emb", "emb_start", "emb_end", "axes"], ["emb_value"]),
             node("Div", ["emb_value", "thousand"], ["emb_term"]),
             node("Add", ["emb_term", "channel_term"], ["emb_channel"]),
             node("Add", ["emb_channel", "time_row"], ["target"]),
             node("Sub", ["total_step", "current_step"], ["remaining_1"]),
             node("Reshape", ["remaining_1", "scalar_shape"], ["remaining"]),
             node("Sub", ["remaining", "unit"], ["kept"]),
             node("Mul", ["noisy_latent", "kept"], ["kept_latent"]),
             node("Add", ["kept_latent", "target"], ["sum"]),
             node("Div", ["sum", "remaining"], ["stepped"]),
             node("Mul", ["stepped", "latent_mask"], ["denoised_latent"])]
    initializers = [constant("two", 2, INT64), constant("zero", 0, INT64), constant("one", 1, INT64),
                    constant("time_scale", 1e-5), constant("time_shape", [1, 1, -1], INT64),
                    constant("emb_start", [0, 0, 4], INT64), constant("emb_end", [1, 1, 5], INT64),
                    constant("axes", [0, 1, 2], INT64), constant("thousand", 1000.0),
                    constant("channel_term", [[[c / 1000.0] for c in range(C)]]),
                    constant("scalar_shape", [1, 1, 1], INT64), constant("unit", 1.0)]
    inputs = [tensor("noisy_latent", FLOAT, [1, C, p]), tensor("text_emb", FLOAT, [1, 1, T]),
              tensor("style_ttl", FLOAT, [1, 50, 256]), tensor("latent_mask", FLOAT, [1, 1, p]),
              tensor("text_mask", FLOAT, [1, 1, T]), tensor("current_step", FLOAT, [1]),
              tensor("total_step", FLOAT, [1])]
    return ModelFolder(model(nodes, inputs, [tensor("denoised_latent", FLOAT, [1, C, p])], initializers))


def _vocoder():
    nodes = [node("Slice", ["latent", "start", "end", "axis"], ["channel"]),
             node("Transpose", ["channel"], ["column"], perm=[0, 2, 1]),
             node("Tile", ["column", "repeats"], ["tiled"]),
             node("Reshape", ["tiled", "flat"], ["wav"])]
    initializers = [constant("start", [143], INT64), constant("end", [144], INT64), constant("axis", [1], INT64),
                    constant("repeats", [1, 1, HOP], INT64), constant("flat", [1, -1], INT64)]
    return ModelFolder(model(nodes, [tensor("latent", FLOAT, [1, C, "L"])], [tensor("wav", FLOAT, [1, "S"])],
                             initializers))


@generator("supertonic3")
def supertonic3():
    folders = {
        "supertonic3/DurationPredictor.mlmodelc": _duration_predictor(),
        "supertonic3/TextEncoder.mlmodelc": _text_encoder(),
        "supertonic3/Vocoder.mlmodelc": _vocoder(),
        "supertonic3/VectorEstimator.mlmodelc": _vector_estimator(None),
        "supertonic3/VectorEstimatorVariants/VectorEstimator_int8.mlmodelc": _vector_estimator(None),
    }
    for bucket in (128, 256, 512):
        folders[f"supertonic3/VectorEstimatorVariants/VectorEstimator_L{bucket}_int4.mlmodelc"] = \
            _vector_estimator(bucket)
    return folders
