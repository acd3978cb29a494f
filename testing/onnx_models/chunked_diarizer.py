"""The chunked diarizer's segmentation and WeSpeaker models and the CAM++ embedder's two models, with
hand-set weights: speaker k (1–7) is a tone at 1000·k Hz (see speaker_columns).

chunked_diarizer/ holds pyannote_segmentation.mlmodelc and wespeaker_v2.mlmodelc as the diarizer's repository
lays them out; camplus/ holds CamPlusPreprocessor.mlmodelc and CamPlusPlus.mlmodelc.
"""
import numpy as np

from onnx_models import speaker_columns as columns
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import DOUBLE, FLOAT, INT64, constant, model, node, tensor

SAMPLES = 160000
KERNEL = 991
STRIDE = 270  # 589 frames of 10 s
FRAMES = 589
TONES = columns.FREQUENCIES[:7]
CLASSES = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2)]


def segmentation(classes=7, frames_axis=True):
    """audio [1, 1, 160000] → segments [1, 589, classes]: s_k = ln(1 + power_k) − 2 per tone, the first three
    tones by arrival as the local speakers, logits 2·s·M with M = ±1 by powerset membership."""
    nodes, initializers = columns.log_power_nodes("", "audio", TONES, KERNEL, STRIDE)
    nodes += [
        node("Sub", ["log_power", "two"], ["activity_by_tone"]),
        node("Transpose", ["activity_by_tone"], ["activity"], perm=[0, 2, 1]),
    ]
    order_nodes, order_initializers = columns.arrival_order("arrival_", "activity", len(TONES), 3, 0.0)
    signs = np.array([[1.0 if k in members else -1.0 for members in CLASSES[:classes]] for k in range(3)],
                     dtype=np.float32)
    nodes += order_nodes + [
        node("Gather", ["activity", "arrival_order"], ["local"], axis=2),
        node("MatMul", ["local", "signs"], ["logits"]),
    ]
    output = "segments"
    shape = [1, FRAMES, classes]
    if frames_axis:
        nodes[-1].output[0] = output
    else:
        nodes.append(node("Reshape", ["logits", "flat_shape"], [output]))
        initializers.append(constant("flat_shape", [1, FRAMES * classes], INT64))
        shape = [1, FRAMES * classes]
    initializers += order_initializers + [constant("two", 2.0), constant("signs", 2 * signs)]
    return model(nodes, [tensor("audio", FLOAT, [1, 1, SAMPLES])], [tensor(output, FLOAT, shape)], initializers)


def wespeaker(size=256):
    """waveform [3, 160000], mask [3, 589] → embedding [3, size]: the mask-weighted mean of each tone's
    ln(1 + power), projected onto seven orthonormal rows."""
    nodes = [node("Unsqueeze", ["waveform", "channel_axis"], ["signal"])]
    power_nodes, initializers = columns.log_power_nodes("", "signal", TONES, KERNEL, STRIDE)
    nodes += power_nodes + [
        node("Unsqueeze", ["mask", "channel_axis"], ["mask_rows"]),
        node("Mul", ["log_power", "mask_rows"], ["weighted"]),
        node("ReduceSum", ["weighted", "frame_axis"], ["weighted_sum"], keepdims=0),
        node("ReduceSum", ["mask", "channel_axis"], ["mask_sum"], keepdims=1),
        node("Max", ["mask_sum", "tiny"], ["safe_sum"]),
        node("Div", ["weighted_sum", "safe_sum"], ["mean"]),
        node("MatMul", ["mean", "projection"], ["embedding"]),
    ]
    initializers += [constant("channel_axis", [1], INT64), constant("frame_axis", [2], INT64),
                     constant("tiny", 1e-6), constant("projection", columns.orthonormal_rows(len(TONES), 256, 11)[:, :size])]
    return model(nodes, [tensor("waveform", FLOAT, [3, SAMPLES]), tensor("mask", FLOAT, [3, FRAMES])],
                 [tensor("embedding", FLOAT, [3, size])], initializers)


def camplus_preprocessor():
    """waveform [1, N] (samples × 32768) → features [1, T, 7]: ln(1 + power) of each tone over 400 samples
    every 160."""
    nodes = [node("Mul", ["waveform", "to_unit"], ["scaled"]),
             node("Unsqueeze", ["scaled", "channel_axis"], ["signal"])]
    power_nodes, initializers = columns.log_power_nodes("", "signal", TONES, 400, 160)
    nodes += power_nodes + [node("Transpose", ["log_power"], ["features"], perm=[0, 2, 1])]
    initializers += [constant("to_unit", 1.0 / 32768), constant("channel_axis", [1], INT64)]
    return model(nodes, [tensor("waveform", FLOAT, [1, "samples"])], [tensor("features", FLOAT, [1, "frames", 7])],
                 initializers)


def camplus(output_type=FLOAT):
    """feats [1, T, 7] → embedding [1, 192]: the mean over T projected onto seven orthonormal rows."""
    nodes = [node("ReduceMean", ["feats"], ["mean"], axes=[1], keepdims=0),
             node("MatMul", ["mean", "projection"], ["projected"])]
    if output_type == FLOAT:
        nodes[-1].output[0] = "embedding"
    else:
        nodes.append(node("Cast", ["projected"], ["embedding"], to=output_type))
    initializers = [constant("projection", columns.orthonormal_rows(len(TONES), 192, 13))]
    return model(nodes, [tensor("feats", FLOAT, [1, "frames", 7])], [tensor("embedding", output_type, [1, 192])],
                 initializers)


@generator("chunked_diarizer")
def chunked_diarizer():
    return {
        "chunked_diarizer/pyannote_segmentation.mlmodelc": ModelFolder(segmentation()),
        "chunked_diarizer/wespeaker_v2.mlmodelc": ModelFolder(wespeaker()),
        "chunked_diarizer/SegmentationFlat.mlmodelc": ModelFolder(segmentation(frames_axis=False)),
        "chunked_diarizer/Segmentation6.mlmodelc": ModelFolder(segmentation(classes=6)),
        "chunked_diarizer/WeSpeaker255.mlmodelc": ModelFolder(wespeaker(size=255)),
    }


@generator("camplus")
def camplus_models():
    return {
        "camplus/CamPlusPreprocessor.mlmodelc": ModelFolder(camplus_preprocessor()),
        "camplus/CamPlusPlus.mlmodelc": ModelFolder(camplus()),
        "camplus/CamPlusPlusDouble.mlmodelc": ModelFolder(camplus(output_type=DOUBLE)),
    }
