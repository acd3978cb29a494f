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
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, random_constant, tensor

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


# Real interface widths for the benchmark, random weights, bodies of width 256: the text row of 128 ids and
# its mask, the styles [1, 50, 256] and [1, 8, 16], text_emb [1, 256, 128], latents of 144 channels and the
# 3,072-sample hop. The duration is 0.065 s a character, nudged by the weights by at most a tenth, so a chunk
# of 70 characters lasts about 4.5 s (60 latent steps: the 128 bucket).
EMB = 256
WIDTH = 256


def _real_width_duration_predictor():
    nodes = [node("Gather", ["table", "text_ids"], ["embedded"]),
             node("ReduceMean", ["embedded"], ["text_mean"], axes=[1], keepdims=0),
             node("ReduceMean", ["style_dp"], ["style_mean"], axes=[1], keepdims=0),
             node("Concat", ["text_mean", "style_mean"], ["features"], axis=1),
             node("MatMul", ["features", "w_hidden"], ["hidden"]), node("Tanh", ["hidden"], ["active"]),
             node("MatMul", ["active", "w_out"], ["nudge_raw"]), node("Tanh", ["nudge_raw"], ["nudge"]),
             node("Mul", ["nudge", "tenth"], ["nudge_small"]), node("Add", ["nudge_small", "one"], ["factor"]),
             node("ReduceSum", ["text_mask"], ["characters"], keepdims=0),
             node("Mul", ["characters", "per_character"], ["seconds"]),
             node("Reshape", ["factor", "one_shape"], ["factor_flat"]),
             node("Mul", ["seconds", "factor_flat"], ["duration"])]
    initializers = [random_constant("table", [512, 64], 31, 0.5), random_constant("w_hidden", [64 + 16, 64], 32, 0.2),
                    random_constant("w_out", [64, 1], 33, 0.2), constant("tenth", 0.1), constant("one", 1.0),
                    constant("per_character", 0.065), constant("one_shape", [1], INT64)]
    inputs = [tensor("text_ids", INT32, [1, T]), tensor("text_mask", FLOAT, [1, 1, T]),
              tensor("style_dp", FLOAT, [1, 8, 16])]
    return ModelFolder(model(nodes, inputs, [tensor("duration", FLOAT, [1])], initializers))


def _real_width_text_encoder():
    nodes = [node("Gather", ["table", "text_ids"], ["embedded"]),
             node("Transpose", ["embedded"], ["channels"], perm=[0, 2, 1]),
             node("Conv", ["channels", "w_conv1"], ["hidden1"], kernel_shape=[5], pads=[2, 2]),
             node("Relu", ["hidden1"], ["active1"]),
             node("Conv", ["active1", "w_conv2"], ["hidden2"], kernel_shape=[5], pads=[2, 2]),
             node("ReduceMean", ["style_ttl"], ["style_mean"], axes=[1], keepdims=1),
             node("Transpose", ["style_mean"], ["style_column"], perm=[0, 2, 1]),
             node("Add", ["hidden2", "style_column"], ["styled"]), node("Tanh", ["styled"], ["encoded"]),
             node("Mul", ["encoded", "text_mask"], ["text_emb"])]
    initializers = [random_constant("table", [512, WIDTH], 34, 0.5),
                    random_constant("w_conv1", [WIDTH, WIDTH, 5], 35, 0.03),
                    random_constant("w_conv2", [EMB, WIDTH, 5], 36, 0.03)]
    inputs = [tensor("text_ids", INT32, [1, T]), tensor("text_mask", FLOAT, [1, 1, T]),
              tensor("style_ttl", FLOAT, [1, 50, 256])]
    return ModelFolder(model(nodes, inputs, [tensor("text_emb", FLOAT, [1, EMB, T])], initializers))


def _real_width_vector_estimator(length):
    """Three convolutions of width 256 over the latent, the text attended from every latent step, and the
    flow step x + v / total_step, masked."""
    p = length if length else "P"
    nodes = [node("Conv", ["noisy_latent", "w_in"], ["h_in"], kernel_shape=[5], pads=[2, 2]),
             node("Div", ["current_step", "total_step"], ["progress"]),
             node("Mul", ["progress", "w_time"], ["time_term"]),
             node("Add", ["h_in", "time_term"], ["h_timed"]), node("Relu", ["h_timed"], ["a_in"]),
             # Attention: queries from the latent steps, keys and values from the 128 text positions.
             node("Transpose", ["a_in"], ["queries_rows"], perm=[0, 2, 1]),
             node("MatMul", ["queries_rows", "w_q"], ["queries"]),
             node("MatMul", ["text_emb", "w_kv"], ["keys_values"], ),
             node("MatMul", ["queries", "keys_values"], ["scores"]),
             node("Mul", ["scores", "attention_scale"], ["scaled"]),
             node("Softmax", ["scaled"], ["weights"], axis=2),
             node("Transpose", ["text_emb"], ["text_rows"], perm=[0, 2, 1]),
             node("MatMul", ["weights", "text_rows"], ["attended"]),
             node("Transpose", ["attended"], ["attended_channels"], perm=[0, 2, 1]),
             node("Add", ["a_in", "attended_channels"], ["h_mid"]),
             node("Conv", ["h_mid", "w_mid"], ["h_mid2"], kernel_shape=[5], pads=[2, 2]),
             node("Relu", ["h_mid2"], ["a_mid"]),
             node("Conv", ["a_mid", "w_out"], ["velocity"], kernel_shape=[5], pads=[2, 2]),
             node("Div", ["velocity", "total_step"], ["step"]),
             node("Add", ["noisy_latent", "step"], ["moved"]),
             node("Mul", ["moved", "latent_mask"], ["denoised_latent"])]
    initializers = [random_constant("w_in", [WIDTH, C, 5], 37, 0.02), random_constant("w_time", [1, WIDTH, 1], 38, 0.1),
                    random_constant("w_q", [WIDTH, EMB], 39, 0.05), random_constant("w_kv", [T, T], 40, 0.05),
                    constant("attention_scale", 1.0 / EMB ** 0.5),
                    random_constant("w_mid", [WIDTH, WIDTH, 5], 41, 0.02),
                    random_constant("w_out", [C, WIDTH, 5], 42, 0.02)]
    inputs = [tensor("noisy_latent", FLOAT, [1, C, p]), tensor("text_emb", FLOAT, [1, EMB, T]),
              tensor("style_ttl", FLOAT, [1, 50, 256]), tensor("latent_mask", FLOAT, [1, 1, p]),
              tensor("text_mask", FLOAT, [1, 1, T]), tensor("current_step", FLOAT, [1]),
              tensor("total_step", FLOAT, [1])]
    return ModelFolder(model(nodes, inputs, [tensor("denoised_latent", FLOAT, [1, C, p])], initializers))


def _real_width_vocoder():
    nodes = [node("Conv", ["latent", "w_conv"], ["hidden"], kernel_shape=[3], pads=[1, 1]),
             node("Relu", ["hidden"], ["active"]),
             node("ConvTranspose", ["active", "w_up"], ["samples"], kernel_shape=[HOP], strides=[HOP]),
             node("Tanh", ["samples"], ["bounded"]),
             node("Reshape", ["bounded", "flat"], ["wav"])]
    initializers = [random_constant("w_conv", [WIDTH, C, 3], 43, 0.05),
                    random_constant("w_up", [WIDTH, 1, HOP], 44, 0.02), constant("flat", [1, -1], INT64)]
    return ModelFolder(model(nodes, [tensor("latent", FLOAT, [1, C, "L"])], [tensor("wav", FLOAT, [1, "S"])],
                             initializers))


@generator("supertonic3_real_width", on_request=True)
def supertonic3_real_width():
    """The Supertonic-3 models at the real widths with random weights, for the benchmark: the shared models,
    the dynamic estimator and the int4 buckets."""
    root = "supertonic3_real_width/supertonic3"
    folders = {f"{root}/DurationPredictor.mlmodelc": _real_width_duration_predictor(),
               f"{root}/TextEncoder.mlmodelc": _real_width_text_encoder(),
               f"{root}/Vocoder.mlmodelc": _real_width_vocoder(),
               f"{root}/VectorEstimator.mlmodelc": _real_width_vector_estimator(None)}
    for bucket in (128, 256, 512):
        folders[f"{root}/VectorEstimatorVariants/VectorEstimator_L{bucket}_int4.mlmodelc"] = \
            _real_width_vector_estimator(bucket)
    return folders
