"""The model folder a generator returns, and the registry of generators."""
import json
import pathlib

import onnx

GENERATORS = {}
# Generators that run only when named, for model sets too large to write at every build (benchmarks).
ON_REQUEST = set()


def generator(name, on_request=False):
    """Registers the decorated function as the generator of the folder (or folders) called `name`; with
    `on_request` it runs only when named on the command line."""

    def register(function):
        if name in GENERATORS:
            raise ValueError(f"two generators are named {name}")
        GENERATORS[name] = function
        if on_request:
            ON_REQUEST.add(name)
        return function

    return register


class ModelFolder:
    """`model.onnx`, or one `<function>.onnx` per function, and an optional `model.json`."""

    def __init__(self, model=None, functions=None, manifest=None):
        if (model is None) == (functions is None):
            raise ValueError("a model folder holds either one model or several functions")
        self.files = {"model": model} if model is not None else dict(functions)
        self.manifest = manifest

    def write(self, target):
        target = pathlib.Path(target)
        target.mkdir(parents=True)
        for name, model in self.files.items():
            onnx.save(model, str(target / f"{name}.onnx"))
        if self.manifest is not None:
            (target / "model.json").write_text(json.dumps(self.manifest, indent=2) + "\n")


class DataFile:
    """A file other than a model that a model set carries (parameters, a vocabulary)."""

    def __init__(self, content):
        self.content = content.encode() if isinstance(content, str) else bytes(content)

    def write(self, target):
        target = pathlib.Path(target)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(self.content)
