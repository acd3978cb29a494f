"""A decoder-like model that only keeps per-layer cache states, for the tests of the key/value hand-over.

layer_caches: Float16 states "kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1" [2, 2, 3]; Float32 states "wide_k_0" and
"wide_v_0" [2, 2, 3]; Float16 states "short_k_0" and "short_v_0" [2, 2, 2]. Every state passes through
unchanged; "y" = "x" [1].
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, FLOAT16, model, node, tensor

STATES = [(f"kv_{kind}_{layer}", FLOAT16, [2, 2, 3]) for layer in range(2) for kind in "kv"]
STATES += [(f"wide_{kind}_0", FLOAT, [2, 2, 3]) for kind in "kv"]
STATES += [(f"short_{kind}_0", FLOAT16, [2, 2, 2]) for kind in "kv"]


@generator("layer_caches")
def layer_caches():
    nodes = [node("Identity", ["x"], ["y"])]
    inputs = [tensor("x", FLOAT, [1])]
    outputs = [tensor("y", FLOAT, [1])]
    for name, element_type, shape in STATES:
        nodes.append(node("Identity", [name], [f"{name}_out"]))
        inputs.append(tensor(name, element_type, shape))
        outputs.append(tensor(f"{name}_out", element_type, shape))
    return ModelFolder(model(nodes, inputs, outputs), manifest={
        "states": [{"name": name, "input": name, "output": f"{name}_out"} for name, _, _ in STATES],
    })
