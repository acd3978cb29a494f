"""The Canary recogniser's model set, with hand-set graphs whose audio carries the tokens they decode.

Audio script: sample 0 of every 1280-sample frame (one encoder frame) carries a token id as (id + 1) / 8192; 0
is no token. Samples 1-2 stay free, and samples 3-6 carry the CTC evidence of testing/ctc_script.h, so one
recording holds a Canary transcript and the keyword spotter's evidence for it.

canary-1b-gen2/ holds every precision (the same graphs under each name):
  Preprocessor: audio_signal [1, 240000], audio_length i32 [1] → processed [1, 128, 1501] (row 0, frame f:
      sample 160 f; the other rows zero), processed_length i32 [1] = ⌈audio_length / 160⌉.
  Encoder*: features [1, 128, 1501], features_length i32 [1] → encoder [1, 1024, 188]: frame t (mel frame
      8 t) carries its token id in channel 0 (−1 for none) and the token's number in the window in channel 1
      (0 for none); encoder_length i32 [1] = ⌈features_length / 8⌉.
  Decoder*: input_ids i32 [1, L], decoder_mask [1, L], encoder_embeddings [1, 188, 1024], encoder_mask [1, 188]
      → decoder [1, L, 1024]: channel 0 of position p holds the token numbered p − 8 (the next one after a
      10-id prompt and the tokens fed so far) among the frames the encoder mask opens, or the end token 3
      when there is none, when input_ids 0…p differ from the prompt and the tokens numbered 1, 2, …, or
      when decoder_mask is not 1 at all of them.
  Projection: hidden [1, 1024] → logits [1, 16384] = 2 − |i − hidden[0]|.
  vocab.json: control pieces, the words of the tests and "▁w<id>" for ids 100-599.
canary_short_decoder/ is the same set with a decoder of 16 token positions (at most 6 tokens a window).

canary_real_width (on request, for benchmarks): the same set (int8 names only) whose projection adds a random
1024 → 16384 layer at 1e-4 of the hidden state to the logits, as the real projection's work.
"""
import json

import numpy as np

from onnx_models.folder import DataFile, ModelFolder, generator
from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, random_constant, tensor

SAMPLES = 240000
MEL = 128
MEL_FRAMES = 1501
HOP = 160
HIDDEN = 1024
FRAMES = 188
POSITIONS = 128
VOCAB = 16384
END = 3
PROMPT = [16053, 7, 4, 16, 64, 64, 5, 9, 11, 13]

PIECES = {
    0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>", 5: "<|pnc|>",
    7: "<|startofcontext|>", 9: "<|noitn|>", 11: "<|notimestamp|>", 13: "<|nodiarize|>", 16: "<|emo:undefined|>",
    20: "\u2581visit", 21: "\u2581st", 22: "\u2581al", 23: "bns", 24: "\u2581today", 25: "\u2581hello",
    26: "\u2581world", 27: ".", 28: "<|a|b|>", 64: "<|en|>", 16053: "<|en-US|>",
}
PIECES.update({i: f"\u2581w{i}" for i in range(100, 600)})


def _ints(name, values):
    return constant(name, values, INT64)


def preprocessor():
    nodes = [
        node("Pad", ["audio_signal", "audio_pads"], ["padded"]),
        node("Reshape", ["padded", "framed_shape"], ["framed"]),
        node("Slice", ["framed", "zero", "one", "two"], ["first"]),
        node("Transpose", ["first"], ["row"], perm=[0, 2, 1]),
        node("Pad", ["row", "row_pads"], ["processed"]),
        node("Add", ["audio_length", "hop_less_one"], ["rounded"]),
        node("Div", ["rounded", "hop"], ["processed_length"]),
    ]
    initializers = [
        _ints("audio_pads", [0, 0, 0, MEL_FRAMES * HOP - SAMPLES]), _ints("framed_shape", [1, MEL_FRAMES, HOP]),
        _ints("zero", [0]), _ints("one", [1]), _ints("two", [2]), _ints("row_pads", [0, 0, 0, 0, MEL - 1, 0]),
        constant("hop_less_one", [HOP - 1], INT32), constant("hop", [HOP], INT32),
    ]
    return model(nodes, [tensor("audio_signal", FLOAT, [1, SAMPLES]), tensor("audio_length", INT32, [1])],
                 [tensor("processed", FLOAT, [1, MEL, MEL_FRAMES]), tensor("processed_length", INT32, [1])],
                 initializers, name="canary_preprocessor")


def encoder():
    nodes = [
        node("Slice", ["features", "s_start", "s_end", "s_axes", "s_steps"], ["codes"]),
        node("Mul", ["codes", "code_scale"], ["scaled"]),
        node("Round", ["scaled"], ["rounded"]),
        node("Sub", ["rounded", "one_f"], ["ids"]),
        node("Greater", ["codes", "zero_f"], ["present"]),
        node("Cast", ["present"], ["present_f"], to=FLOAT),
        node("CumSum", ["present_f", "frame_axis"], ["counted"]),
        node("Mul", ["counted", "present_f"], ["ranks"]),
        node("Concat", ["ids", "ranks"], ["marks"], axis=1),
        node("Pad", ["marks", "hidden_pads"], ["encoder"]),
        node("Add", ["features_length", "seven"], ["rounded_length"]),
        node("Div", ["rounded_length", "eight"], ["encoder_length"]),
    ]
    initializers = [
        _ints("s_start", [0, 0]), _ints("s_end", [1, MEL_FRAMES]), _ints("s_axes", [1, 2]), _ints("s_steps", [1, 8]),
        constant("code_scale", 8192.0), constant("one_f", 1.0), constant("zero_f", 0.0),
        constant("frame_axis", 2, INT32), _ints("hidden_pads", [0, 0, 0, 0, HIDDEN - 2, 0]),
        constant("seven", [7], INT32), constant("eight", [8], INT32),
    ]
    return model(nodes, [tensor("features", FLOAT, [1, MEL, MEL_FRAMES]), tensor("features_length", INT32, [1])],
                 [tensor("encoder", FLOAT, [1, HIDDEN, FRAMES]), tensor("encoder_length", INT32, [1])],
                 initializers, name="canary_encoder")


def _token_of_rank(prefix, wanted):
    """Nodes giving `<prefix>_found` and `<prefix>_token` [1, 1, L]: whether an open frame is numbered
    `wanted` [1, 1, L], and its token."""
    return [
        node("Equal", ["frame_ranks", wanted], [f"{prefix}_hit"]),
        node("Cast", [f"{prefix}_hit"], [f"{prefix}_hit_f"], to=FLOAT),
        node("Mul", [f"{prefix}_hit_f", "usable"], [f"{prefix}_match"]),
        node("ReduceSum", [f"{prefix}_match", "frame_axis"], [f"{prefix}_found"], keepdims=1),
        node("Mul", [f"{prefix}_match", "frame_ids"], [f"{prefix}_weighted"]),
        node("ReduceSum", [f"{prefix}_weighted", "frame_axis"], [f"{prefix}_token"], keepdims=1),
        node("Greater", [f"{prefix}_found", "half"], [f"{prefix}_any"]),
    ]


def decoder(positions=POSITIONS):
    prompt = len(PROMPT)
    place = np.arange(positions, dtype=np.float32).reshape(1, 1, positions)
    is_prompt = (place < prompt).astype(np.float32)
    prompt_ids = np.zeros((1, 1, positions), dtype=np.float32)
    prompt_ids[0, 0, :min(prompt, positions)] = PROMPT[:positions]
    nodes = [
        node("Slice", ["encoder_embeddings", "zero", "one", "two"], ["frame_ids"]),
        node("Slice", ["encoder_embeddings", "one", "two", "two"], ["frame_ranks"]),
        node("Unsqueeze", ["encoder_mask", "two"], ["open"]),
        node("Greater", ["frame_ranks", "zero_f"], ["marked"]),
        node("Cast", ["marked"], ["marked_f"], to=FLOAT),
        node("Mul", ["open", "marked_f"], ["usable"]),
    ]
    # The token the step at position p asks for (numbered p − 8), and the one that belongs at p (p − 9).
    nodes += _token_of_rank("next", "next_rank") + _token_of_rank("fed", "fed_rank")
    nodes += [
        node("Where", ["next_any", "next_token", "end"], ["chosen"]),
        node("Where", ["fed_any", "fed_token", "never"], ["fed_expected"]),
        node("Mul", ["is_prompt", "prompt_ids"], ["prompt_part"]),
        node("Sub", ["one_f", "is_prompt"], ["not_prompt"]),
        node("Mul", ["not_prompt", "fed_expected"], ["token_part"]),
        node("Add", ["prompt_part", "token_part"], ["expected"]),
        node("Cast", ["input_ids"], ["ids_f"], to=FLOAT),
        node("Unsqueeze", ["ids_f", "one"], ["ids_row"]),
        node("Equal", ["ids_row", "expected"], ["id_ok"]),
        node("Unsqueeze", ["decoder_mask", "one"], ["mask_row"]),
        node("Equal", ["mask_row", "one_f"], ["mask_ok"]),
        node("And", ["id_ok", "mask_ok"], ["position_ok"]),
        node("Not", ["position_ok"], ["position_bad"]),
        node("Cast", ["position_bad"], ["bad_f"], to=FLOAT),
        node("CumSum", ["bad_f", "position_axis"], ["bad_so_far"]),
        node("Less", ["bad_so_far", "half"], ["all_ok"]),
        node("Where", ["all_ok", "chosen", "end"], ["answer"]),
        node("Transpose", ["answer"], ["answer_column"], perm=[0, 2, 1]),
        node("Pad", ["answer_column", "hidden_pads"], ["decoder"]),
    ]
    initializers = [
        _ints("zero", [0]), _ints("one", [1]), _ints("two", [2]), _ints("frame_axis", [1]),
        constant("position_axis", 2, INT32), constant("zero_f", 0.0), constant("one_f", 1.0), constant("half", 0.5),
        constant("end", float(END)), constant("never", -999.0),
        constant("next_rank", place - prompt + 2), constant("fed_rank", place - prompt + 1),
        constant("is_prompt", is_prompt), constant("prompt_ids", prompt_ids),
        _ints("hidden_pads", [0, 0, 0, 0, 0, HIDDEN - 1]),
    ]
    return model(nodes, [tensor("input_ids", INT32, [1, positions]), tensor("decoder_mask", FLOAT, [1, positions]),
                         tensor("encoder_embeddings", FLOAT, [1, FRAMES, HIDDEN]),
                         tensor("encoder_mask", FLOAT, [1, FRAMES])],
                 [tensor("decoder", FLOAT, [1, positions, HIDDEN])], initializers, name="canary_decoder")


def projection(random=False):
    nodes = [
        node("Slice", ["hidden", "zero", "one", "one"], ["token"]),
        node("Sub", ["vocabulary_ids", "token"], ["distance"]),
        node("Abs", ["distance"], ["absolute"]),
        node("Sub", ["two_f", "absolute"], ["exact" if random else "logits"]),
    ]
    initializers = [_ints("zero", [0]), _ints("one", [1]), constant("two_f", 2.0),
                    constant("vocabulary_ids", np.arange(VOCAB, dtype=np.float32).reshape(1, VOCAB))]
    if random:
        nodes += [node("MatMul", ["hidden", "random_weights"], ["random_raw"]),
                  node("Mul", ["random_raw", "random_scale"], ["perturbation"]),
                  node("Add", ["exact", "perturbation"], ["logits"])]
        initializers += [random_constant("random_weights", [HIDDEN, VOCAB], 13), constant("random_scale", 1e-4)]
    return model(nodes, [tensor("hidden", FLOAT, [1, HIDDEN])], [tensor("logits", FLOAT, [1, VOCAB])],
                 initializers, name="canary_projection")


def canary_set(folder, positions=POSITIONS):
    made_decoder = decoder(positions)
    made_encoder = encoder()
    files = {
        folder + "Preprocessor.mlmodelc": ModelFolder(preprocessor()),
        folder + "Projection.mlmodelc": ModelFolder(projection()),
        folder + "vocab.json": DataFile(json.dumps({str(i): p for i, p in PIECES.items()}, ensure_ascii=False)),
    }
    for suffix in ("", "Int4", "Int8"):
        files[folder + f"Encoder{suffix}.mlmodelc"] = ModelFolder(made_encoder)
        files[folder + f"Decoder{suffix}.mlmodelc"] = ModelFolder(made_decoder)
    return files


@generator("canary")
def canary():
    return {**canary_set("canary-1b-gen2/"), **canary_set("canary_short_decoder/", positions=16)}


@generator("canary_real_width", on_request=True)
def canary_real_width():
    folder = "canary_real_width/"
    return {
        folder + "Preprocessor.mlmodelc": ModelFolder(preprocessor()),
        folder + "EncoderInt8.mlmodelc": ModelFolder(encoder()),
        folder + "DecoderInt8.mlmodelc": ModelFolder(decoder()),
        folder + "Projection.mlmodelc": ModelFolder(projection(random=True)),
        folder + "vocab.json": DataFile(json.dumps({str(i): p for i, p in PIECES.items()}, ensure_ascii=False)),
    }
