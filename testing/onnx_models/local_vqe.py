"""The voice enhancer's model, with hand-set weights, for both block sizes, and broken variants.

localvqe-enhancer/ holds localvqe-v1.3-4.8M-16ms.mlmodelc (n = 256) and localvqe-v1.3-4.8M-256ms.mlmodelc
(n = 4096):
  mic, ref [1, n], in_delay [1, 256], in_calls [1]
  → enhanced [1, n]: (mic − 0.5 · ref) delayed by 256 samples through the state, out_delay [1, 256]: the last
    256 samples of (mic − 0.5 · ref), out_calls [1]: in_calls + 1.
A stream that hides the 256-sample output delay therefore returns exactly mic − 0.5 · ref.
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT64, constant, model, node, tensor

DELAY = 256


def enhancer(samples, mic_samples=None, extra_inputs=(), states=("delay", "calls"), enhanced="enhanced"):
    """The enhancer over `samples` per call; `mic_samples` declares "mic" and "ref" larger than that (the rest is
    ignored), `extra_inputs` adds unused [1] inputs, `states` picks the state pairs, `enhanced` names the
    output."""
    declared = mic_samples or samples
    nodes = [
        node("Slice", ["mic", "zero", "samples", "sample_axis"], ["mic_block"]),
        node("Slice", ["ref", "zero", "samples", "sample_axis"], ["ref_block"]),
        node("Mul", ["ref_block", "half"], ["echo"]),
        node("Sub", ["mic_block", "echo"], ["cleaned"]),
    ]
    inputs = [tensor("mic", FLOAT, [1, declared]), tensor("ref", FLOAT, [1, declared])]
    outputs = []
    if "delay" in states:
        nodes += [node("Concat", ["in_delay", "cleaned"], ["delayed"], axis=1),
                  node("Slice", ["delayed", "zero", "samples", "sample_axis"], [enhanced]),
                  node("Slice", ["delayed", "samples", "samples_and_delay", "sample_axis"], ["out_delay"])]
        inputs.append(tensor("in_delay", FLOAT, [1, DELAY]))
        outputs += [tensor(enhanced, FLOAT, [1, samples]), tensor("out_delay", FLOAT, [1, DELAY])]
    else:
        nodes.append(node("Identity", ["cleaned"], [enhanced]))
        outputs.append(tensor(enhanced, FLOAT, [1, samples]))
    if "calls" in states:
        nodes.append(node("Add", ["in_calls", "one"], ["out_calls"]))
        inputs.append(tensor("in_calls", FLOAT, [1]))
        outputs.append(tensor("out_calls", FLOAT, [1]))
    inputs += [tensor(name, FLOAT, [1]) for name in extra_inputs]
    initializers = [constant("zero", [0], INT64), constant("samples", [samples], INT64),
                    constant("samples_and_delay", [samples + DELAY], INT64), constant("sample_axis", [1], INT64),
                    constant("half", 0.5), constant("one", 1.0)]
    return ModelFolder(model(nodes, inputs, outputs, initializers))


@generator("local_vqe")
def local_vqe():
    return {
        "localvqe-enhancer/localvqe-v1.3-4.8M-16ms.mlmodelc": enhancer(256),
        "localvqe-enhancer/localvqe-v1.3-4.8M-256ms.mlmodelc": enhancer(4096),
        "localvqe_mic512": enhancer(256, mic_samples=512),
        "localvqe_unpaired": enhancer(256, extra_inputs=("in_gain",)),
        "localvqe_stateless": enhancer(256, states=()),
        "localvqe_no_enhanced": enhancer(256, enhanced="cleaned_block"),
    }
