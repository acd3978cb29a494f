"""The offline diarizer's four models and PLDA parameters, with hand-set weights (see tone_speakers), and
broken variants for the error paths.

offline_diarizer/ holds Segmentation.mlmodelc, FBank.mlmodelc, Embedding.mlmodelc, PldaRho.mlmodelc and
plda-parameters.json, as the diarizer's repository lays them out.
"""
import base64

import numpy as np

from onnx_models import tone_speakers as tones
from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor
from onnx import numpy_helper

WINDOW = 160000
SEGMENTATION_STRIDE = 271  # 589 frames per window
SEGMENTATION_FRAMES = 589
FBANK_STRIDE = 160  # 998 frames per window
FBANK_FRAMES = 998
EMBEDDING = 256
RHO = 128


def _array(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def segmentation(output_rank=3):
    """audio [n, 1, 160000] → segments [n, 589, 8]: per tone s_k = ln(1 + power_k) − 2 over a 400-sample
    cos/sin pair every 271 samples; logits = 2·s·M with M the powerset signs. output_rank 4 appends an axis."""
    nodes = [
        node("Conv", ["audio", "kernels"], ["pairs"], strides=[SEGMENTATION_STRIDE]),
        node("Mul", ["pairs", "pairs"], ["squares"]),
        node("Conv", ["squares", "pair_sums"], ["power"]),
        node("Add", ["power", "one"], ["power_plus_one"]),
        node("Log", ["power_plus_one"], ["log_power"]),
        node("Sub", ["log_power", "two"], ["activity"]),
        node("Transpose", ["activity"], ["frames"], perm=[0, 2, 1]),
        node("MatMul", ["frames", "signs"], ["logits"]),
    ]
    output_shape = ["n", SEGMENTATION_FRAMES, 8]
    if output_rank == 4:
        nodes.append(node("Unsqueeze", ["logits", "last_axis"], ["segments"]))
        output_shape.append(1)
    else:
        nodes[-1].output[0] = "segments"
    initializers = [_array("kernels", tones.tone_kernels(tones.TONES)), _array("pair_sums", tones.pair_sums(3)),
                    constant("one", 1.0), constant("two", 2.0),
                    _array("signs", 2 * tones.powerset_signs()), constant("last_axis", [3], INT64)]
    return model(nodes, [tensor("audio", FLOAT, ["n", 1, WINDOW])], [tensor("segments", FLOAT, output_shape)],
                 initializers)


def fbank(input_name="audio"):
    """audio [1, 1, 160000] → fbank_features [1, 1, 8, 998]: ln(1 + power) at the three tones and five other
    frequencies, every 160 samples."""
    frequencies = tones.TONES + tones.OTHER_FREQUENCIES
    nodes = [
        node("Conv", [input_name, "kernels"], ["pairs"], strides=[FBANK_STRIDE]),
        node("Mul", ["pairs", "pairs"], ["squares"]),
        node("Conv", ["squares", "pair_sums"], ["power"]),
        node("Add", ["power", "one"], ["power_plus_one"]),
        node("Log", ["power_plus_one"], ["log_power"]),
        node("Unsqueeze", ["log_power", "axis_one"], ["fbank_features"]),
    ]
    initializers = [_array("kernels", tones.tone_kernels(frequencies)),
                    _array("pair_sums", tones.pair_sums(len(frequencies))), constant("one", 1.0),
                    constant("axis_one", [1], INT64)]
    return model(nodes, [tensor(input_name, FLOAT, [1, 1, WINDOW])],
                 [tensor("fbank_features", FLOAT, [1, 1, 8, FBANK_FRAMES])], initializers)


def embedding(size=EMBEDDING):
    """fbank_features [1, 1, 8, 998], weights [1, 998] → embedding [1, size]: each row's standard deviation
    over the frames weighted by the mask (so recentering leaves it unchanged), projected onto fixed
    directions: the tone rows onto the speakers' orthonormal directions, the other rows × 0.1."""
    projection = tones.embedding_projection(tones.orthonormal_basis())[:, :size]
    nodes = [
        node("Reshape", ["fbank_features", "rows_shape"], ["rows"]),
        node("ReduceSum", ["weights", "axis_one"], ["weight_sum"], keepdims=1),
        node("Max", ["weight_sum", "tiny"], ["safe_sum"]),
        node("Transpose", ["weights"], ["weight_column"], perm=[1, 0]),
        node("MatMul", ["rows", "weight_column"], ["weighted"]),
        node("Div", ["weighted", "safe_sum"], ["mean"]),
        node("Sub", ["rows", "mean"], ["centred"]),
        node("Mul", ["centred", "centred"], ["squares"]),
        node("MatMul", ["squares", "weight_column"], ["weighted_squares"]),
        node("Div", ["weighted_squares", "safe_sum"], ["variance"]),
        node("Relu", ["variance"], ["non_negative"]),
        node("Sqrt", ["non_negative"], ["deviation"]),
        node("Transpose", ["deviation"], ["deviation_row"], perm=[1, 0]),
        node("MatMul", ["deviation_row", "projection"], ["embedding"]),
    ]
    initializers = [constant("rows_shape", [8, FBANK_FRAMES], INT64), constant("axis_one", [1], INT64),
                    constant("tiny", 1e-12), _array("projection", projection)]
    return model(nodes, [tensor("fbank_features", FLOAT, [1, 1, 8, FBANK_FRAMES]),
                         tensor("weights", FLOAT, [1, FBANK_FRAMES])],
                 [tensor("embedding", FLOAT, [1, size])], initializers)


def plda_rho(size=RHO):
    """embeddings [n, 256] → rho [n, size]: √128 · (x / ‖x‖) · Q, Q's orthonormal columns starting with the
    speakers' directions."""
    basis = tones.orthonormal_basis()[:, :size] * np.sqrt(RHO)
    nodes = [
        node("Mul", ["embeddings", "embeddings"], ["squares"]),
        node("ReduceSum", ["squares", "axis_one"], ["norm_squared"], keepdims=1),
        node("Max", ["norm_squared", "tiny"], ["safe"]),
        node("Sqrt", ["safe"], ["norm"]),
        node("Div", ["embeddings", "norm"], ["unit"]),
        node("MatMul", ["unit", "basis"], ["rho"]),
    ]
    initializers = [constant("axis_one", [1], INT64), constant("tiny", 1e-20), _array("basis", basis)]
    return model(nodes, [tensor("embeddings", FLOAT, ["n", EMBEDDING])], [tensor("rho", FLOAT, ["n", size])],
                 initializers)


def plda_parameters():
    """plda-parameters.json: psi as Base64 of little-endian 32-bit floats, with a mu the loader ignores."""
    psi = tones.plda_psi(RHO).astype("<f4").tobytes()
    text = ('{"version": 1, "tensors": {"mu": {"shape": [128], "data_base64": ""}, '
            '"psi": {"shape": [128], "dtype": "float32", "data_base64": "' + base64.b64encode(psi).decode() + '"}}}\n')
    return DataFile(text)


@generator("offline_diarizer")
def offline_diarizer():
    return {
        "offline_diarizer/Segmentation.mlmodelc": ModelFolder(segmentation()),
        "offline_diarizer/FBank.mlmodelc": ModelFolder(fbank()),
        "offline_diarizer/Embedding.mlmodelc": ModelFolder(embedding()),
        "offline_diarizer/PldaRho.mlmodelc": ModelFolder(plda_rho()),
        "offline_diarizer/plda-parameters.json": plda_parameters(),
    }


@generator("offline_diarizer_broken")
def offline_diarizer_broken():
    """Models that load but do not fit the diarizer: a four-dimensional segmentation output, 255-value
    embeddings, a rho output of 127 values per row, a filter bank whose input is not called "audio"."""
    return {
        "offline_diarizer_broken/Segmentation4D.mlmodelc": ModelFolder(segmentation(output_rank=4)),
        "offline_diarizer_broken/Embedding255.mlmodelc": ModelFolder(embedding(size=255)),
        "offline_diarizer_broken/PldaRho127.mlmodelc": ModelFolder(plda_rho(size=127)),
        "offline_diarizer_broken/FBankWaveform.mlmodelc": ModelFolder(fbank(input_name="waveform")),
    }
