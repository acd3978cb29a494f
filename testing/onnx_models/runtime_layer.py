"""Models for the tests of the neural runtime layer itself (platform/neural/onnx)."""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import (BOOL, DOUBLE, FLOAT, FLOAT16, INT32, INT64, constant, model, node,
                               random_constant, tensor)

ELEMENT_TYPES = {"f16": FLOAT16, "f32": FLOAT, "f64": DOUBLE, "i32": INT32, "i64": INT64}


@generator("element_types")
def element_types():
    """y_<type> = x_<type> * 2 on [2, 3] for each element type; rank-0 inputs `count` (int64) and `gain`
    (float) give `count_next` = count + 1 and `gain_twice` = gain * 2. Carries metadata_props."""
    nodes, inputs, outputs, initializers = [], [], [], []
    for suffix, element_type in ELEMENT_TYPES.items():
        inputs.append(tensor(f"x_{suffix}", element_type, [2, 3]))
        outputs.append(tensor(f"y_{suffix}", element_type, [2, 3]))
        initializers.append(constant(f"two_{suffix}", 2, element_type))
        nodes.append(node("Mul", [f"x_{suffix}", f"two_{suffix}"], [f"y_{suffix}"]))
    inputs += [tensor("count", INT64, []), tensor("gain", FLOAT, [])]
    outputs += [tensor("count_next", INT64, []), tensor("gain_twice", FLOAT, [])]
    initializers += [constant("one_i64", 1, INT64)]
    nodes += [node("Add", ["count", "one_i64"], ["count_next"]), node("Mul", ["gain", "two_f32"], ["gain_twice"])]
    metadata = {"sample_rate": "16000", "hop_length": "160"}
    return ModelFolder(model(nodes, inputs, outputs, initializers, metadata=metadata))


def _scaled_frames():
    """y = x * 3 + 1 on [1, frames]; total = the sum of x over frames, [1]."""
    return model(
        [node("Mul", ["x", "three"], ["tripled"]), node("Add", ["tripled", "one"], ["y"]),
         node("ReduceSum", ["x", "frame_axis"], ["total"], keepdims=0)],
        [tensor("x", FLOAT, [1, "frames"])],
        [tensor("y", FLOAT, [1, "frames"]), tensor("total", FLOAT, [1])],
        [constant("three", 3.0), constant("one", 1.0), constant("frame_axis", [1], INT64)])


@generator("dynamic_axis")
def dynamic_axis():
    return {
        "dynamic_axis": ModelFolder(_scaled_frames()),
        # The same graph with the shapes it accepts narrowed by model.json, and its outputs reordered.
        "ranged_shapes": ModelFolder(_scaled_frames(), manifest={
            "outputs": ["total", "y"],
            "shapes": {"x": {"shape": [1, 512], "ranges": [[1, 1], [256, 1024]]}},
        }),
        "enumerated_shapes": ModelFolder(_scaled_frames(), manifest={
            "shapes": {"x": {"shape": [1, 256], "enumerated": [[1, 256], [1, 512]]}},
        }),
    }


@generator("stateful")
def stateful():
    """A running sum over calls: y = h + cumsum(x) along samples, hn = h + sum(x); n counts the samples
    seen (int32). With the states carried, calls on pieces of a signal equal one call on all of it."""
    nodes = [
        node("CumSum", ["x", "sample_axis_scalar"], ["running"]),
        node("Add", ["running", "h"], ["y"]),
        node("ReduceSum", ["x", "sample_axis"], ["piece_sum"], keepdims=1),
        node("Add", ["h", "piece_sum"], ["hn"]),
        node("Shape", ["x"], ["x_shape"]),
        node("Gather", ["x_shape", "sample_axis"], ["samples64"]),
        node("Cast", ["samples64"], ["samples"], to=INT32),
        node("Add", ["n", "samples"], ["nn"]),
    ]
    graph = model(
        nodes,
        [tensor("x", FLOAT, [1, "samples"]), tensor("h", FLOAT, [1, 1]), tensor("n", INT32, [1])],
        [tensor("y", FLOAT, [1, "samples"]), tensor("hn", FLOAT, [1, 1]), tensor("nn", INT32, [1])],
        [constant("sample_axis_scalar", 1, INT64), constant("sample_axis", [1], INT64)])
    return ModelFolder(graph, manifest={
        "states": [{"name": "h", "input": "h", "output": "hn"}, {"name": "n", "input": "n", "output": "nn"}],
    })


@generator("two_functions")
def two_functions():
    """`encode` remembers x in the state `memory` and gives x * 2; `decode` gives y + memory."""
    encode = model(
        [node("Mul", ["x", "two"], ["encoded"]), node("Identity", ["x"], ["memory_out"])],
        [tensor("x", FLOAT, [1, 4])],
        [tensor("encoded", FLOAT, [1, 4]), tensor("memory_out", FLOAT, [1, 4])],
        [constant("two", 2.0)])
    decode = model(
        [node("Add", ["y", "memory"], ["z"]), node("Identity", ["memory"], ["memory_out"])],
        [tensor("y", FLOAT, [1, 4]), tensor("memory", FLOAT, [1, 4])],
        [tensor("z", FLOAT, [1, 4]), tensor("memory_out", FLOAT, [1, 4])])
    return ModelFolder(functions={"encode": encode, "decode": decode}, manifest={
        "defaultFunction": "encode",
        "states": [{"name": "memory", "input": "memory", "output": "memory_out", "shape": [1, 4]}],
    })


@generator("mlp")
def mlp():
    """Two dense layers with tanh over rows of 64: every output element depends on a whole input row,
    so an output written over its own input while the runtime still reads it would come out wrong."""
    layers, initializers, previous = [], [], "x"
    for layer in range(2):
        initializers += [random_constant(f"w{layer}", [64, 64], seed=10 + layer, scale=0.2),
                         random_constant(f"b{layer}", [64], seed=20 + layer, scale=0.1)]
        result = "y" if layer == 1 else f"h{layer}"
        layers += [node("MatMul", [previous, f"w{layer}"], [f"m{layer}"]),
                   node("Add", [f"m{layer}", f"b{layer}"], [f"a{layer}"]),
                   node("Tanh", [f"a{layer}"], [result])]
        previous = result
    return ModelFolder(model(layers, [tensor("x", FLOAT, ["rows", 64])], [tensor("y", FLOAT, ["rows", 64])],
                             initializers))


@generator("reversed_rows")
def reversed_rows():
    """y = each row of x in reverse order: the runtime writes the start of y while it still has to read the end
    of x, so an output written over its own input comes out wrong."""
    return ModelFolder(model(
        [node("Slice", ["x", "starts", "ends", "axes", "steps"], ["y"])],
        [tensor("x", FLOAT, ["rows", 64])], [tensor("y", FLOAT, ["rows", 64])],
        [constant("starts", [-1], INT64), constant("ends", [-(2**62)], INT64), constant("axes", [1], INT64),
         constant("steps", [-1], INT64)]))


@generator("tiny")
def tiny():
    """y = x + 1 on [1, 16]: a model whose compute is next to nothing."""
    return ModelFolder(model([node("Add", ["x", "one"], ["y"])], [tensor("x", FLOAT, [1, 16])],
                             [tensor("y", FLOAT, [1, 16])], [constant("one", 1.0)]))


@generator("mismatched_lengths")
def mismatched_lengths():
    """c = a + b with independent dynamic lengths: only the runtime finds that two lengths do not match."""
    return ModelFolder(model([node("Add", ["a", "b"], ["c"])],
                             [tensor("a", FLOAT, [1, "n"]), tensor("b", FLOAT, [1, "m"])],
                             [tensor("c", FLOAT, [1, "n"])]))


@generator("bool_input")
def bool_input():
    """A boolean input, an element type the layer's arrays cannot hold."""
    return ModelFolder(model([node("Cast", ["x"], ["y"], to=FLOAT)], [tensor("x", BOOL, [4])],
                             [tensor("y", FLOAT, [4])]))


@generator("unknown_operator")
def unknown_operator():
    """An operator of a domain no runtime implements."""
    return ModelFolder(model([node("Frobnicate", ["x"], ["y"], domain="com.lumaret.none")],
                             [tensor("x", FLOAT, [4])], [tensor("y", FLOAT, [4])],
                             opsets=[("com.lumaret.none", 1)], check=False))


def _cache_graph(whole):
    """A decoder step over the cache [1, 8, 4]: the new rows are x * 2 + 1, written at position cur_len;
    y is the sum over all rows of the cache after the step. With `whole`, the graph returns the whole updated
    cache (one row per step); otherwise only the new rows, which the layer writes into the state itself."""
    nodes = [node("Mul", ["x", "two"], ["doubled"]), node("Add", ["doubled", "one"], ["rows"]),
             node("ReduceSum", ["cache", "row_axis"], ["old_sum"], keepdims=0),
             node("ReduceSum", ["rows", "row_axis"], ["new_sum"], keepdims=0),
             node("Add", ["old_sum", "new_sum"], ["y"])]
    initializers = [constant("two", 2.0), constant("one", 1.0), constant("row_axis", [1], INT64)]
    if whole:
        nodes += [node("Range", ["zero", "eight", "step"], ["positions"]),
                  node("Equal", ["positions", "cur_len"], ["at"]),
                  node("Cast", ["at"], ["at_float"], to=FLOAT),
                  node("Reshape", ["at_float", "column"], ["mask"]),
                  node("Sub", ["one", "mask"], ["keep"]),
                  node("Mul", ["cache", "keep"], ["kept"]),
                  node("Mul", ["rows", "mask"], ["placed"]),
                  node("Add", ["kept", "placed"], ["cache_out"])]
        initializers += [constant("zero", 0, INT64), constant("eight", 8, INT64), constant("step", 1, INT64),
                         constant("column", [1, 8, 1], INT64)]
        new_rows = [1, 1, 4]
        outputs = [tensor("y", FLOAT, [1, 4]), tensor("cache_out", FLOAT, [1, 8, 4])]
        state = {"name": "cache", "input": "cache", "output": "cache_out"}
    else:
        nodes += [node("Identity", ["rows"], ["cache_new"])]
        new_rows = [1, "new", 4]
        outputs = [tensor("y", FLOAT, [1, 4]), tensor("cache_new", FLOAT, new_rows)]
        state = {"name": "cache", "input": "cache", "output": "cache_new",
                 "update": {"axis": 1, "position": "cur_len"}}
    inputs = [tensor("x", FLOAT, new_rows), tensor("cur_len", INT64, [1]), tensor("cache", FLOAT, [1, 8, 4])]
    return ModelFolder(model(nodes, inputs, outputs, initializers), manifest={"states": [state]})


@generator("cache")
def cache():
    return {"cache_positional": _cache_graph(whole=False), "cache_whole": _cache_graph(whole=True)}
