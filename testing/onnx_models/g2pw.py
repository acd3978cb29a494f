"""The g2pW polyphone model of the Mandarin front end, tiny: the character after the target picks the reading.

Inputs "input_ids", "attention_mask" and "token_type_ids" (int32, [1, 16]) and "target_position" (int32, [1]);
output "logits" [1, 4] with logits[k] = E[id at target][k] + F[id after it][k]. The vocabulary of the tests:
0 [PAD], 1 [UNK], 2 [CLS], 3 [SEP], 4 行, 5 了, 6 银, 7 走, 8 好; the labels: 0 ㄌㄜ˙, 1 ㄌㄧㄠˇ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ.
After 走 the reading xíng (3) wins, after 好 háng (2); 了 before [SEP] reads le (0), elsewhere liǎo (1).
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import DOUBLE, FLOAT, FLOAT16, INT32, INT64, constant, model, node, tensor

MAX_LENGTH = 16
VOCAB = 9
LABELS = 4


def _tables():
    e = [[0.0] * LABELS for _ in range(VOCAB)]
    f = [[0.0, 5.0, 0.0, 0.0] for _ in range(VOCAB)]
    f[3] = [5.0, 0.0, 0.0, 0.0]  # [SEP]
    f[7] = [0.0, 5.0, 0.0, 5.0]  # 走
    f[8] = [0.0, 5.0, 5.0, 0.0]  # 好
    return e, f


def _g2pw(output_type=FLOAT, output_name="logits", labels=LABELS, poison=False):
    e, f = _tables()
    if poison:
        e[4][3] = float("nan")  # 行's xíng score is not a number
    e = [row[:labels] for row in e]
    f = [row[:labels] for row in f]
    nodes = [
        node("Gather", ["input_ids", "target_position"], ["at"], axis=1),
        node("Add", ["target_position", "one"], ["after_position"]),
        node("Gather", ["input_ids", "after_position"], ["after"], axis=1),
        node("Gather", ["E", "at"], ["e_rows"], axis=0),
        node("Gather", ["F", "after"], ["f_rows"], axis=0),
        node("Add", ["e_rows", "f_rows"], ["sum"]),
        node("Reshape", ["sum", "logits_shape"], ["scores32"]),
    ]
    if output_type == FLOAT:
        nodes.append(node("Identity", ["scores32"], [output_name]))
    else:
        nodes.append(node("Cast", ["scores32"], [output_name], to=output_type))
    inputs = [tensor(name, INT32, [1, MAX_LENGTH]) for name in ("input_ids", "attention_mask", "token_type_ids")]
    inputs.append(tensor("target_position", INT32, [1]))
    initializers = [constant("E", e), constant("F", f), constant("one", [1], INT32),
                    constant("logits_shape", [1, labels], INT64)]
    return ModelFolder(model(nodes, inputs, [tensor(output_name, output_type, [1, labels])], initializers))


@generator("g2pw")
def g2pw():
    return {
        "g2pw.mlmodelc": _g2pw(),
        "g2pw_float16.mlmodelc": _g2pw(output_type=FLOAT16),
        "g2pw_float64.mlmodelc": _g2pw(output_type=DOUBLE),
        "g2pw_no_logits.mlmodelc": _g2pw(output_name="scores"),
        "g2pw_nan.mlmodelc": _g2pw(poison=True),
        "g2pw_two_labels.mlmodelc": _g2pw(labels=2),
    }
