"""Short forms for building small ONNX graphs at opset 17."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8  # what onnx 1.12 writes for opset 17; every runtime since 1.12 reads it

FLOAT16 = TensorProto.FLOAT16
FLOAT = TensorProto.FLOAT
DOUBLE = TensorProto.DOUBLE
INT32 = TensorProto.INT32
INT64 = TensorProto.INT64
BOOL = TensorProto.BOOL

NUMPY_TYPES = {FLOAT16: np.float16, FLOAT: np.float32, DOUBLE: np.float64, INT32: np.int32, INT64: np.int64}


def tensor(name, element_type, shape):
    """A graph input or output; a string in `shape` names a dynamic axis."""
    return helper.make_tensor_value_info(name, element_type, shape)


def constant(name, values, element_type=FLOAT):
    """An initializer holding `values` (a number or nested lists) as `element_type`."""
    return numpy_helper.from_array(np.array(values, dtype=NUMPY_TYPES[element_type]), name)


def random_constant(name, shape, seed, scale=0.5):
    """A float initializer of fixed pseudo-random values."""
    values = np.random.default_rng(seed).normal(0.0, scale, size=shape).astype(np.float32)
    return numpy_helper.from_array(values, name)


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, **attributes)


def model(nodes, inputs, outputs, initializers=(), metadata=None, name="graph", opsets=(), check=True):
    """A model at opset 17 (plus `opsets`, (domain, version) pairs), checked unless asked not to;
    `metadata` becomes its metadata_props."""
    graph = helper.make_graph(list(nodes), name, list(inputs), list(outputs), initializer=list(initializers))
    imports = [helper.make_opsetid("", OPSET)] + [helper.make_opsetid(d, v) for d, v in opsets]
    result = helper.make_model(graph, opset_imports=imports,
                               producer_name="lumaret-tests")
    result.ir_version = IR_VERSION
    if metadata:
        helper.set_model_props(result, dict(metadata))
    if check:
        onnx.checker.check_model(result, full_check=True)
    return result
