"""Tiny Plinset models whose outputs are known from their inputs.

plinset/PlinsetText.mlmodelc: "input_ids" int32 [1, N] gives
  "duration" [1, N]: 1 for id 0, 0.4 for id 10, 2.5 for 11, 3.5 for 12, 4000 for 13, else 2 frames;
  "d" [1, 224, N] = id + c / 1000 and "asr_tok" [1, 512, N] = id / 2 + c / 1000 (c the channel).
plinset/PlinsetAcoustic.mlmodelc: "en" [1, 224, T], "asr" [1, 512, T], "noise" [1, 1, T · 600] give "audio"
  [1, 1, T · 600]: each frame's en[0] / 100 + asr[511] / 1000 over its 600 samples, plus 0.001 · noise.
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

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
