"""Tiny Plinset models whose outputs are known from their inputs.

plinset/PlinsetText.mlmodelc: "input_ids" int32 [1, N] gives
  "duration" [1, N]: 1 for id 0, 0.4 for id 10, 2.5 for 11, 3.5 for 12, 4000 for 13, else 2 frames;
  "d" [1, 224, N] = id + c / 1000 and "asr_tok" [1, 512, N] = id / 2 + c / 1000 (c the channel).
plinset/PlinsetAcoustic.mlmodelc: "en" [1, 224, T], "asr" [1, 512, T], "noise" [1, 1, T · 600] give "audio"
  [1, 1, T · 600]: each frame's en[0] / 100 + asr[511] / 1000 over its 600 samples, plus 0.001 · noise.
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, random_constant, tensor

PROSODY = 224
TEXT = 512
FRAME = 600
DURATIONS = {0: 1.0, 10: 0.4, 11: 2.5, 12: 3.5, 13: 4000.0}
OTHER = 2.0


def _text_model():
    nodes = [node("Cast", ["input_ids"], ["ids"], to=FLOAT),
             node("Mul", ["ids", "zero"], ["zeros"]),
             node("Add", ["zeros", "other"], ["base"])]
    initializers = [constant("zero", 0.0), constant("other", OTHER)]
    previous = "base"
    for index, (token, frames) in enumerate(DURATIONS.items()):
        nodes += [node("Equal", ["ids", f"token_{index}"], [f"is_{index}"]),
                  node("Cast", [f"is_{index}"], [f"is_float_{index}"], to=FLOAT),
                  node("Mul", [f"is_float_{index}", f"delta_{index}"], [f"change_{index}"]),
                  node("Add", [previous, f"change_{index}"], [f"duration_{index}"])]
        initializers += [constant(f"token_{index}", float(token)), constant(f"delta_{index}", frames - OTHER)]
        previous = f"duration_{index}"
    nodes += [node("Identity", [previous], ["duration"]),
              node("Unsqueeze", ["ids", "axis_one"], ["ids_row"]),
              node("Add", ["ids_row", "prosody_channels"], ["d"]),
              node("Div", ["ids_row", "two"], ["half"]),
              node("Add", ["half", "text_channels"], ["asr_tok"])]
    initializers += [constant("axis_one", [1], INT64), constant("two", 2.0),
                     constant("prosody_channels", [[[c / 1000.0] for c in range(PROSODY)]]),
                     constant("text_channels", [[[c / 1000.0] for c in range(TEXT)]])]
    outputs = [tensor("duration", FLOAT, [1, "N"]), tensor("d", FLOAT, [1, PROSODY, "N"]),
               tensor("asr_tok", FLOAT, [1, TEXT, "N"])]
    return ModelFolder(model(nodes, [tensor("input_ids", INT32, [1, "N"])], outputs, initializers))


def _acoustic_model():
    nodes = [node("Slice", ["en", "first", "second", "channel_axis"], ["en_first"]),
             node("Slice", ["asr", "last", "end", "channel_axis"], ["asr_last"]),
             node("Div", ["en_first", "hundred"], ["en_part"]),
             node("Div", ["asr_last", "thousand"], ["asr_part"]),
             node("Add", ["en_part", "asr_part"], ["frame_value"]),
             node("Transpose", ["frame_value"], ["column"], perm=[0, 2, 1]),
             node("Tile", ["column", "repeats"], ["tiled"]),
             node("Reshape", ["tiled", "flat"], ["frames"]),
             node("Mul", ["noise", "scale"], ["scaled_noise"]),
             node("Add", ["frames", "scaled_noise"], ["audio"])]
    initializers = [constant("first", [0], INT64), constant("second", [1], INT64),
                    constant("last", [TEXT - 1], INT64), constant("end", [TEXT], INT64),
                    constant("channel_axis", [1], INT64), constant("hundred", 100.0), constant("thousand", 1000.0),
                    constant("repeats", [1, 1, FRAME], INT64), constant("flat", [1, 1, -1], INT64),
                    constant("scale", 0.001)]
    inputs = [tensor("en", FLOAT, [1, PROSODY, "T"]), tensor("asr", FLOAT, [1, TEXT, "T"]),
              tensor("noise", FLOAT, [1, 1, "S"])]
    return ModelFolder(model(nodes, inputs, [tensor("audio", FLOAT, [1, 1, "S"])], initializers))


@generator("plinset")
def plinset():
    return {"plinset/PlinsetText.mlmodelc": _text_model(), "plinset/PlinsetAcoustic.mlmodelc": _acoustic_model()}


# Real interface widths for the benchmark, random weights, bodies of width 128: ids [1, N] give durations of
# 1.5 to 4.5 frames (3 on average, 75 ms a phoneme), "d" [1, 224, N] and "asr_tok" [1, 512, N]; the acoustic
# model runs two convolutions over the 736 feature channels and the hop-600 transposed convolution, plus the
# noise at sample rate.
BODY = 128


def _real_width_text_model():
    nodes = [node("Gather", ["table", "input_ids"], ["embedded"]),
             node("Transpose", ["embedded"], ["channels"], perm=[0, 2, 1]),
             node("Conv", ["channels", "w_conv1"], ["hidden1"], kernel_shape=[5], pads=[2, 2]),
             node("Relu", ["hidden1"], ["active1"]),
             node("Conv", ["active1", "w_conv2"], ["hidden2"], kernel_shape=[5], pads=[2, 2]),
             node("Tanh", ["hidden2"], ["hidden"]),
             node("Conv", ["hidden", "w_duration"], ["duration_raw"], kernel_shape=[1]),
             node("Tanh", ["duration_raw"], ["duration_unit"]),
             node("Mul", ["duration_unit", "spread"], ["duration_spread"]),
             node("Add", ["duration_spread", "mean_frames"], ["duration_column"]),
             node("Squeeze", ["duration_column", "axis_one"], ["duration"]),
             node("Conv", ["hidden", "w_prosody"], ["d"], kernel_shape=[1]),
             node("Conv", ["hidden", "w_text"], ["asr_tok"], kernel_shape=[1])]
    initializers = [random_constant("table", [256, BODY], 51, 0.5),
                    random_constant("w_conv1", [BODY, BODY, 5], 52, 0.04),
                    random_constant("w_conv2", [BODY, BODY, 5], 53, 0.04),
                    random_constant("w_duration", [1, BODY, 1], 54, 0.3), constant("spread", 1.5),
                    constant("mean_frames", 3.0), constant("axis_one", [1], INT64),
                    random_constant("w_prosody", [PROSODY, BODY, 1], 55, 0.1),
                    random_constant("w_text", [TEXT, BODY, 1], 56, 0.1)]
    outputs = [tensor("duration", FLOAT, [1, "N"]), tensor("d", FLOAT, [1, PROSODY, "N"]),
               tensor("asr_tok", FLOAT, [1, TEXT, "N"])]
    return ModelFolder(model(nodes, [tensor("input_ids", INT32, [1, "N"])], outputs, initializers))


def _real_width_acoustic_model():
    nodes = [node("Concat", ["en", "asr"], ["features"], axis=1),
             node("Conv", ["features", "w_conv1"], ["hidden1"], kernel_shape=[3], pads=[1, 1]),
             node("Relu", ["hidden1"], ["active1"]),
             node("Conv", ["active1", "w_conv2"], ["hidden2"], kernel_shape=[3], pads=[1, 1]),
             node("Relu", ["hidden2"], ["active2"]),
             node("ConvTranspose", ["active2", "w_up"], ["voiced"], kernel_shape=[FRAME], strides=[FRAME]),
             node("Tanh", ["voiced"], ["bounded"]),
             node("Mul", ["noise", "noise_scale"], ["breath"]),
             node("Add", ["bounded", "breath"], ["audio"])]
    initializers = [random_constant("w_conv1", [BODY, PROSODY + TEXT, 3], 57, 0.02),
                    random_constant("w_conv2", [BODY, BODY, 3], 58, 0.05),
                    random_constant("w_up", [BODY, 1, FRAME], 59, 0.02), constant("noise_scale", 0.003)]
    inputs = [tensor("en", FLOAT, [1, PROSODY, "T"]), tensor("asr", FLOAT, [1, TEXT, "T"]),
              tensor("noise", FLOAT, [1, 1, "S"])]
    return ModelFolder(model(nodes, inputs, [tensor("audio", FLOAT, [1, 1, "S"])], initializers))


@generator("plinset_real_width", on_request=True)
def plinset_real_width():
    """The two Plinset models at the real widths with random weights, for the benchmark."""
    return {"plinset_real_width/PlinsetText.mlmodelc": _real_width_text_model(),
            "plinset_real_width/PlinsetAcoustic.mlmodelc": _real_width_acoustic_model()}
