"""The FSMN voice-activity detector's two models, with hand-set weights.

fsmn-voice-activity/ holds FsmnVadPreprocessor.mlmodelc and FsmnVad.mlmodelc as the repository lays them out:
  preprocessor: waveform [1, N] → features [1, ⌊N/160⌋, 400]; every value of frame t is
                ln(1 + the mean square of its 160 samples) (the detector scales samples by 32768 first);
  scorer:       feats [1, B, 400] → scores [1, B, 2]; silence = sigmoid(4 · (ln(1 + 100²) − f)) from the first
                value f of each frame, speech = 1 − silence.
A frame whose samples have an RMS of 100 (after scaling) is as likely silence as speech; a frame of zeros is
silence with probability ≈ 1, a tone at amplitude 0.3 speech with silence probability ≈ 0.
"""
import math

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor

FRAME = 160
FEATURES = 400
CENTRE = math.log(1 + 100.0 ** 2)


def preprocessor():
    nodes = [
        node("Shape", ["waveform"], ["waveform_shape"]),
        node("Gather", ["waveform_shape", "sample_axis"], ["sample_count"]),
        node("Div", ["sample_count", "frame"], ["frame_count"]),
        node("Mul", ["frame_count", "frame"], ["used_samples"]),
        node("Slice", ["waveform", "zero", "used_samples", "sample_axis"], ["used"]),
        node("Concat", ["one", "frame_count", "frame"], ["framed_shape"], axis=0),
        node("Reshape", ["used", "framed_shape"], ["framed"], allowzero=1),
        node("Mul", ["framed", "framed"], ["squares"]),
        node("ReduceMean", ["squares"], ["mean_square"], axes=[2], keepdims=1),
        node("Add", ["mean_square", "one_float"], ["shifted"]),
        node("Log", ["shifted"], ["level"]),
        node("Concat", ["one", "frame_count", "feature_count"], ["features_shape"], axis=0),
        node("Expand", ["level", "features_shape"], ["features"]),
    ]
    initializers = [constant("sample_axis", [1], INT64), constant("frame", [FRAME], INT64),
                    constant("zero", [0], INT64), constant("one", [1], INT64),
                    constant("feature_count", [FEATURES], INT64), constant("one_float", 1.0)]
    return model(nodes, [tensor("waveform", FLOAT, [1, "samples"])],
                 [tensor("features", FLOAT, [1, "frames", FEATURES])], initializers)


def scorer():
    nodes = [
        node("Slice", ["feats", "zero", "one", "feature_axis"], ["level"]),
        node("Sub", ["centre", "level"], ["below"]),
        node("Mul", ["below", "four"], ["logit"]),
        node("Sigmoid", ["logit"], ["silence"]),
        node("Sub", ["one_float", "silence"], ["speech"]),
        node("Concat", ["silence", "speech"], ["scores"], axis=2),
    ]
    initializers = [constant("zero", [0], INT64), constant("one", [1], INT64), constant("feature_axis", [2], INT64),
                    constant("centre", CENTRE), constant("four", 4.0), constant("one_float", 1.0)]
    return model(nodes, [tensor("feats", FLOAT, [1, "frames", FEATURES])],
                 [tensor("scores", FLOAT, [1, "frames", 2])], initializers)


@generator("fsmn_vad")
def fsmn_vad():
    return {
        "fsmn-voice-activity/FsmnVadPreprocessor.mlmodelc": ModelFolder(preprocessor()),
        "fsmn-voice-activity/FsmnVad.mlmodelc": ModelFolder(scorer()),
    }
