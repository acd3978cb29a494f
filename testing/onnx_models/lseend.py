"""The LS-EEND diarizer's model with hand-set weights, for two step sizes, and variants with broken metadata.

8 kHz audio, 23 log-mel bands (hop 80, window 200), 0.1-s model frames of 10 mel frames, 10 frames of context.
Fixed slots for speakers 1, 2, 3 and 8 (1000, 2000, 3000 and 1500 Hz): x = the mean of the slot's two bands
over rows 10i + 6 … 10i + 14 of the input (the normalised features around output frame i). The convolution
window state delays x by two frames (conv_delay 2): probs = σ(20(x two frames back − 0.4)) × valid_mask.
enc_scale counts chunks; the other states pass through unchanged.
"""
import json

import numpy as np

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor

BANDS = ((9, 10), (16, 17), (20, 21), (13, 14))
N_MELS = 23
UNITS = 8
HEADS = 2
KERNEL = 3
MAX_NSPKS = 5
SPEAKERS = 4
DELAY = 2


def config(chunk, **changes):
    values = {"chunk_size": chunk, "frame_duration_seconds": 0.1, "max_speakers": SPEAKERS, "sample_rate": 8000,
              "max_nspks": MAX_NSPKS, "hop_length": 80, "win_length": 200, "n_mels": N_MELS, "context_size": 10,
              "subsampling": 10, "conv_delay": DELAY, "n_units": UNITS, "n_heads": HEADS, "enc_n_layers": 1,
              "dec_n_layers": 1, "conv_kernel_size": KERNEL}
    values.update(changes)
    return {key: value for key, value in values.items() if value is not None}


def lseend(chunk, metadata):
    frames = 10 * (chunk - 1) + 21
    head = UNITS // HEADS
    averages = np.zeros((chunk, frames), dtype=np.float32)
    for i in range(chunk):
        averages[i, 10 * i + 6:10 * i + 15] = 1.0 / 9
    bands = np.zeros((N_MELS, SPEAKERS), dtype=np.float32)
    for slot, (a, b) in enumerate(BANDS):
        bands[a, slot] = bands[b, slot] = 0.5
    nodes = [
        node("Reshape", ["features", "rows_shape"], ["rows"]),
        node("MatMul", ["averages", "rows"], ["averaged"]),
        node("MatMul", ["averaged", "bands"], ["x"]),                      # [chunk, 4]
        node("Transpose", ["x"], ["x_by_slot"], perm=[1, 0]),              # [4, chunk]
        node("Reshape", ["cnn_window", "window_shape"], ["window"]),       # [8, 4]
        node("Slice", ["window", "zero", "slots", "zero"], ["window_slots"]),  # [4, 4]
        node("Concat", ["window_slots", "x_by_slot"], ["line"], axis=1),   # [4, 4 + chunk]
        node("Slice", ["line", "delayed_start", "delayed_end", "one"], ["delayed"]),
        node("Sub", ["delayed", "level"], ["above"]),
        node("Mul", ["above", "gain"], ["logit"]),
        node("Sigmoid", ["logit"], ["activity"]),
        node("Transpose", ["activity"], ["activity_by_frame"], perm=[1, 0]),
        node("Unsqueeze", ["valid_mask", "one"], ["mask_column"]),
        node("Mul", ["activity_by_frame", "mask_column"], ["masked"]),
        node("Unsqueeze", ["masked", "zero"], ["probs"]),
        node("Slice", ["line", "kept_start", "kept_end", "one"], ["kept"]),   # [4, 4]
        node("Slice", ["window", "slots", "units", "zero"], ["window_rest"]),  # [4, 4]
        node("Concat", ["kept", "window_rest"], ["new_window"], axis=0),
        node("Reshape", ["new_window", "state_shape"], ["cnn_window_new"]),
        node("Add", ["enc_scale", "one_float"], ["enc_scale_new"]),
        node("Identity", ["enc_kv"], ["enc_kv_new"]),
        node("Identity", ["enc_conv_cache"], ["enc_conv_cache_new"]),
        node("Identity", ["dec_kv"], ["dec_kv_new"]),
        node("Identity", ["dec_scale"], ["dec_scale_new"]),
    ]
    initializers = [
        constant("rows_shape", [frames, N_MELS], INT64), constant("averages", averages), constant("bands", bands),
        constant("window_shape", [UNITS, 2 * DELAY], INT64), constant("zero", [0], INT64),
        constant("one", [1], INT64), constant("slots", [SPEAKERS], INT64), constant("units", [UNITS], INT64),
        constant("delayed_start", [2 * DELAY - DELAY], INT64), constant("delayed_end", [2 * DELAY - DELAY + chunk], INT64),
        constant("kept_start", [chunk], INT64), constant("kept_end", [chunk + 2 * DELAY], INT64),
        constant("state_shape", [1, UNITS, 2 * DELAY], INT64), constant("level", 0.4), constant("gain", 20.0),
        constant("one_float", 1.0),
    ]
    states = [("enc_kv", [1, 1, HEADS, head, head]), ("enc_scale", [1, 1]), ("enc_conv_cache", [1, 1, KERNEL, UNITS]),
              ("cnn_window", [1, UNITS, 2 * DELAY]), ("dec_kv", [1, MAX_NSPKS, HEADS, head, head]), ("dec_scale", [1, 1])]
    inputs = [tensor("features", FLOAT, [1, frames, N_MELS])] + [tensor(name, FLOAT, shape) for name, shape in states]
    inputs.append(tensor("valid_mask", FLOAT, [chunk]))
    outputs = [tensor("probs", FLOAT, [1, chunk, SPEAKERS])] + [tensor(name + "_new", FLOAT, shape)
                                                                for name, shape in states]
    return model(nodes, inputs, outputs, initializers,
                 metadata=None if metadata is None else {"config": json.dumps(metadata)})


@generator("lseend")
def lseend_models():
    camel = {"".join(w if i == 0 else w.capitalize() for i, w in enumerate(k.split("_"))): v
             for k, v in config(1).items()}
    return {
        "lseend/Step1.mlmodelc": ModelFolder(lseend(1, config(1))),
        "lseend/Step5.mlmodelc": ModelFolder(lseend(5, config(5))),
        "lseend/CamelCase.mlmodelc": ModelFolder(lseend(1, camel)),
        "lseend/NoConfig.mlmodelc": ModelFolder(lseend(1, None)),
        "lseend/NoKernel.mlmodelc": ModelFolder(lseend(1, config(1, conv_kernel_size=None))),
        "lseend/NoHeads.mlmodelc": ModelFolder(lseend(1, config(1, n_heads=0))),
        "lseend/NegativeContext.mlmodelc": ModelFolder(lseend(1, config(1, context_size=-3))),
    }
