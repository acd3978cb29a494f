"""The Silero voice-activity detector's model folders.

voice-activity/silero-vad-unified-256ms-v6.2.1.mlmodelc is the published Silero graph (fetched by
scripts/fetch-test-models; its folder comes in LUMARET_REAL_TEST_MODELS) behind the detector's interface:
  audio_input [1, 4160]: 64 context samples, then one block of 4096
  hidden_state, cell_state [1, 128]: the published h and c [2, 1, 64], flattened
  → vad_output [1, 1] (the largest probability of the block's eight 512-sample windows), new_hidden_state and
    new_cell_state [1, 128].
The block is cut into eight windows that a Scan runs through the published graph unchanged (sr 16000), carrying
h and c from window to window. The context samples are not used: the published graph keeps none.

The probe models have the same interface and no weights: vad_output = audio_input[0, 64] (the block's first
sample), new_hidden_state = audio_input[0, 0:128] (the context and the block's first 64 samples),
new_cell_state = hidden_state + cell_state. Its variants rename, drop or shorten outputs.

silero_published is the published model in a folder as it comes, without the interface.
"""
import os
import pathlib

import onnx
from onnx import helper

from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor

BLOCK = 4096
CONTEXT = 64
WINDOW = 512
WINDOWS = BLOCK // WINDOW
STATE = 128


def _published():
    folder = os.environ.get("LUMARET_REAL_TEST_MODELS")
    if not folder:
        raise RuntimeError("LUMARET_REAL_TEST_MODELS names no folder of real test models")
    return onnx.load(str(pathlib.Path(folder) / "silero_vad.onnx"))


def _window_body(published):
    """The published graph as a Scan body: (h, c [2, 1, 64], window [1, 512]) → (hn, cn, probability [1, 1])."""
    graph = published.graph
    inputs = {value.name: value for value in graph.input}
    sample_rate = helper.make_node("Constant", [], ["sr"], value=constant("sr_value", 16000, INT64))
    return helper.make_graph(
        [sample_rate] + list(graph.node), "silero_window",
        [inputs["h"], inputs["c"], inputs["input"]],
        [tensor("hn", FLOAT, [2, 1, 64]), tensor("cn", FLOAT, [2, 1, 64]), tensor("output", FLOAT, [1, 1])],
        initializer=list(graph.initializer))


@generator("silero_vad")
def silero_vad():
    published = _published()
    nodes = [
        node("Slice", ["audio_input", "block_start", "block_end", "sample_axis"], ["outer_block"]),
        node("Reshape", ["outer_block", "window_shape"], ["outer_windows"]),
        node("Reshape", ["hidden_state", "layer_shape"], ["outer_h"]),
        node("Reshape", ["cell_state", "layer_shape"], ["outer_c"]),
        node("Scan", ["outer_h", "outer_c", "outer_windows"], ["outer_h_last", "outer_c_last", "outer_probabilities"], num_scan_inputs=1,
             body=_window_body(published)),
        node("ReduceMax", ["outer_probabilities"], ["outer_largest"], keepdims=0),
        node("Reshape", ["outer_largest", "probability_shape"], ["vad_output"]),
        node("Reshape", ["outer_h_last", "flat_shape"], ["new_hidden_state"]),
        node("Reshape", ["outer_c_last", "flat_shape"], ["new_cell_state"]),
    ]
    initializers = [
        constant("block_start", [CONTEXT], INT64), constant("block_end", [CONTEXT + BLOCK], INT64),
        constant("sample_axis", [1], INT64), constant("window_shape", [WINDOWS, 1, WINDOW], INT64),
        constant("layer_shape", [2, 1, 64], INT64), constant("flat_shape", [1, STATE], INT64),
        constant("probability_shape", [1, 1], INT64),
    ]
    opsets = [(entry.domain, entry.version) for entry in published.opset_import if entry.domain]
    wrapped = model(nodes,
                    [tensor("audio_input", FLOAT, [1, CONTEXT + BLOCK]), tensor("hidden_state", FLOAT, [1, STATE]),
                     tensor("cell_state", FLOAT, [1, STATE])],
                    [tensor("vad_output", FLOAT, [1, 1]), tensor("new_hidden_state", FLOAT, [1, STATE]),
                     tensor("new_cell_state", FLOAT, [1, STATE])],
                    initializers, opsets=opsets, check=False)
    onnx.checker.check_model(wrapped)
    return {
        "voice-activity/silero-vad-unified-256ms-v6.2.1.mlmodelc": ModelFolder(wrapped),
        "silero_published": ModelFolder(published),
    }


def _probe(outputs):
    """The probe graph with the named outputs: {name: (source, count)}; the source is "probability",
    "hidden" or "cell", the count the values given."""
    nodes = [
        node("Slice", ["audio_input", "probability_start", "probability_end", "sample_axis"], ["probability"]),
        node("Slice", ["audio_input", "hidden_start", "hidden_end", "sample_axis"], ["hidden"]),
        node("Add", ["hidden_state", "cell_state"], ["cell"]),
    ]
    declared = []
    for name, (source, count) in outputs.items():
        nodes.append(node("Slice", [source, "zero", f"{name}_end", "sample_axis"], [name]))
        declared.append(tensor(name, FLOAT, [1, count]))
    initializers = [
        constant("probability_start", [CONTEXT], INT64), constant("probability_end", [CONTEXT + 1], INT64),
        constant("hidden_start", [0], INT64), constant("hidden_end", [STATE], INT64),
        constant("sample_axis", [1], INT64), constant("zero", [0], INT64),
    ] + [constant(f"{name}_end", [count], INT64) for name, (_, count) in outputs.items()]
    return ModelFolder(model(nodes,
                             [tensor("audio_input", FLOAT, [1, CONTEXT + BLOCK]),
                              tensor("hidden_state", FLOAT, [1, STATE]), tensor("cell_state", FLOAT, [1, STATE])],
                             declared, initializers))


@generator("silero_probe")
def silero_probe():
    full = {"vad_output": ("probability", 1), "new_hidden_state": ("hidden", STATE),
            "new_cell_state": ("cell", STATE)}
    return {
        "silero_probe": _probe(full),
        # Found by the case-insensitive containment rule only.
        "silero_probe_renamed": _probe({"Silero_VAD_Output_Prob": ("probability", 1),
                                        "new_hidden_state": ("hidden", STATE),
                                        "new_cell_state": ("cell", STATE)}),
        # An exact "vad_output" (the block's first sample) beside a longer name holding the hidden state.
        "silero_probe_exact_and_containing": _probe({**full, "vad_output_raw": ("hidden", 1)}),
        "silero_probe_no_cell": _probe({"vad_output": ("probability", 1), "new_hidden_state": ("hidden", STATE)}),
        "silero_probe_short_hidden": _probe({**full, "new_hidden_state": ("hidden", 64)}),
    }
