#!/usr/bin/python3 -B
"""Writes the tiny ONNX model folders that the tests load.

    make_onnx_models.py OUT [NAME ...]

Every generator of the package onnx_models (beside this file) writes its folders under OUT/; with names,
only those generators run (those marked on_request run only when named). Run through /usr/bin/python3, which
has Debian's python3-onnx.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from onnx_models import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
