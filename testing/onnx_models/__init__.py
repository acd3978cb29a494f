"""Tiny ONNX models for tests, written as the model folders the neural runtime layer loads.

A model folder holds `model.onnx` (or one `<function>.onnx` per function) and an optional `model.json`
(states, output order, flexible shapes). Each module of this package adds named generators with
`@generator("name")`; a generator returns one ModelFolder, or a dict of them (and of DataFiles) keyed by a
path below the output folder ("set/Model.mlmodelc" writes a folder inside "set"). A new
model set is a new module here: nothing else needs to change.
"""
import importlib
import pathlib
import pkgutil
import shutil
import sys

from onnx_models.folder import GENERATORS, ON_REQUEST, DataFile, ModelFolder, generator  # noqa: F401


def load_all_sets():
    for module in pkgutil.iter_modules([str(pathlib.Path(__file__).parent)]):
        if module.name not in ("folder", "graph", "tone_speakers"):
            importlib.import_module(f"onnx_models.{module.name}")


def main(arguments):
    if not arguments:
        print("usage: make_onnx_models.py OUT [NAME ...]", file=sys.stderr)
        return 2
    out = pathlib.Path(arguments[0])
    load_all_sets()
    names = arguments[1:] or sorted(name for name in GENERATORS if name not in ON_REQUEST)
    unknown = [name for name in names if name not in GENERATORS]
    if unknown:
        print(f"make_onnx_models: no generator named {', '.join(unknown)}", file=sys.stderr)
        return 2
    stamp = out / ".complete"
    if stamp.exists():
        stamp.unlink()
    out.mkdir(parents=True, exist_ok=True)
    for name in names:
        made = GENERATORS[name]()
        folders = made if isinstance(made, dict) else {name: made}
        for folder_name, folder in folders.items():
            target = out / folder_name
            if target.is_dir() and not target.is_symlink():
                shutil.rmtree(target)
            elif target.exists() or target.is_symlink():
                target.unlink()
            folder.write(target)
    stamp.write_text("\n".join(names) + "\n")
    return 0
