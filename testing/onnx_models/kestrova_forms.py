"""The option-scoring classifier, with hand-set weights, and broken variants.

kestrova-forms/kestrova_forms_fp16_options32.mlmodelc:
  context_ids [1, 224], option_ids [1, 32, 96], option_mask [1, 32] (int32; byte + 1, 0 for none)
  → logits [1, 32]: for each option, how many of its bytes occur anywhere in the context;
    probabilities [1, 32]: the softmax of the logits over the options the mask marks, 0 in the other slots.
Context "ab" with the options "ab", "a" and "z" gives the logits 2, 1 and 0.
"""
from onnx_models.folder import ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

CONTEXT = 224
OPTION = 96
SLOTS = 32


def scorer(inputs=("context_ids", "option_ids", "option_mask"), logits_width=SLOTS, unused_logit=None,
           runtime_logits=None):
    """The classifier. `inputs` lists the inputs it declares (a missing mask counts every slot, an unknown name
    is an unused [1] input); `logits_width` widens "logits" with zeros; `unused_logit` puts that value into the
    logits of unused slots; `runtime_logits` cuts "logits" to that many values at run time by a slice whose end
    depends on the input, while it stays declared [1, 32]."""
    nodes = [
        node("Reshape", ["context_ids", "context_shape"], ["context_row"]),
        node("Unsqueeze", ["option_ids", "last_axis"], ["option_column"]),
        node("Equal", ["option_column", "context_row"], ["matches"]),
        node("Cast", ["matches"], ["matches_float"], to=FLOAT),
        node("ReduceMax", ["matches_float"], ["found"], axes=[3], keepdims=0),
        node("Equal", ["option_ids", "zero_id"], ["is_padding"]),
        node("Not", ["is_padding"], ["is_byte"]),
        node("Cast", ["is_byte"], ["byte_weight"], to=FLOAT),
        node("Mul", ["found", "byte_weight"], ["found_bytes"]),
        node("ReduceSum", ["found_bytes", "byte_axis"], ["scores"], keepdims=0),
    ]
    if "option_mask" in inputs:
        nodes.append(node("Cast", ["option_mask"], ["mask"], to=FLOAT))
    else:
        nodes.append(node("Identity", ["all_slots"], ["mask"]))
    nodes += [
        node("ReduceMax", ["scores"], ["largest"], axes=[1], keepdims=1),
        node("Sub", ["scores", "largest"], ["shifted"]),
        node("Exp", ["shifted"], ["exponentials"]),
        node("Mul", ["exponentials", "mask"], ["masked"]),
        node("ReduceSum", ["masked", "slot_axis"], ["total"], keepdims=1),
        node("Div", ["masked", "total"], ["probabilities"]),
    ]
    logits = "scores"
    if unused_logit is not None:
        nodes += [node("Cast", ["mask"], ["live"], to=9),  # BOOL
                  node("Where", ["live", "scores", "unused_value"], ["logits_with_unused"])]
        logits = "logits_with_unused"
    if logits_width != SLOTS:
        nodes.append(node("Concat", [logits, "extra_zeros"], ["widened"], axis=1))
        logits = "widened"
    if runtime_logits is not None:
        nodes += [node("ReduceMin", ["context_ids"], ["smallest_id"], keepdims=0),
                  node("Cast", ["smallest_id"], ["smallest_id64"], to=INT64),
                  node("Mul", ["smallest_id64", "zero_index"], ["no_offset"]),
                  node("Add", ["no_offset", "runtime_end"], ["cut_end"]),
                  node("Reshape", ["cut_end", "one_dim"], ["cut_ends"]),
                  node("Slice", [logits, "zero_start", "cut_ends", "slot_axis"], ["cut"])]
        logits = "cut"
    nodes.append(node("Identity", [logits], ["logits"]))

    declared_inputs = {
        "context_ids": tensor("context_ids", INT32, [1, CONTEXT]),
        "option_ids": tensor("option_ids", INT32, [1, SLOTS, OPTION]),
        "option_mask": tensor("option_mask", INT32, [1, SLOTS]),
    }
    initializers = [
        constant("context_shape", [1, 1, 1, CONTEXT], INT64), constant("last_axis", [3], INT64),
        constant("zero_id", 0, INT32), constant("byte_axis", [2], INT64), constant("slot_axis", [1], INT64),
        constant("all_slots", [[1.0] * SLOTS]), constant("unused_value", unused_logit or 0.0),
        constant("extra_zeros", [[0.0] * max(logits_width - SLOTS, 1)]),
        constant("zero_index", 0, INT64), constant("runtime_end", runtime_logits or SLOTS, INT64),
        constant("one_dim", [1], INT64), constant("zero_start", [0], INT64),
    ]
    return ModelFolder(model(
        nodes, [declared_inputs.get(name, tensor(name, FLOAT, [1])) for name in inputs],
        [tensor("logits", FLOAT, [1, logits_width]), tensor("probabilities", FLOAT, [1, SLOTS])],
        initializers))


@generator("kestrova_forms")
def kestrova_forms():
    return {
        "kestrova-forms/kestrova_forms_fp16_options32.mlmodelc": scorer(),
        "kestrova_forms_logits33": scorer(logits_width=33),
        "kestrova_forms_no_mask": scorer(inputs=("context_ids", "option_ids")),
        "kestrova_forms_fourth_input": scorer(inputs=("context_ids", "option_ids", "option_mask", "temperature")),
        "kestrova_forms_nan_unused": scorer(unused_logit=float("nan")),
        "kestrova_forms_short_logits": scorer(runtime_logits=31),
    }
