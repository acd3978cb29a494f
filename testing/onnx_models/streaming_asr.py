"""Model sets of the streaming recognisers' tests, with hand-set weights so that tones in the audio carry the
script the models decode.

The recognisers compute log-mel features in C++ (128 bands, 10-ms hop). A script token with code g (14-31)
is a sine between the peaks of mel bands 4g+1 and 4g+2, held for whole 80-ms frames (testing/
streaming_tone_script.h). Each encoder averages the middle mel frames of every encoder frame (frames 2-5 of 8;
the 160-ms end-of-utterance set has 40-ms encoder frames and takes frame 2 of 4), sums 32 groups of 4 bands
and writes the loudest group's code into channel 0 of the encoder frame; a frame whose loudest group does not
beat the groups' mean by MARGIN is blank. Caches pass through unchanged.

Prediction networks put their input token into channel 0 of their output and pass their states through.
A frame carries a run of tokens in channels 0-11 (0 ends the run; the encoders write one token, in channel 0):
joints give the token after the prediction network's token within the frame's run (blank after the last),
and the run's first token when the prediction network's token is not in it. So a held tone is one token and a
frame of a run is that many symbols on one frame. Logits are -|i - t| for the decided token t.

Sets:
  streaming_eou/{160ms,320ms,1280ms}: end-of-utterance recogniser; code 31 is the end-of-utterance token 1024,
      blank is 1026; a fused decoder + joint model beside the two.
  nemotron_streaming/{560ms,1120ms,2240ms}: English Nemotron recogniser with small caches set in metadata.json;
      nemotron_streaming/zero_encoder: an encoder that writes only zeros; nemotron_streaming/1120ms_runs: the
      1120-ms set whose encoder writes every token g as the run g, g+100, g+200 (three symbols on its frame).
  parakeet_unified: the unified recognisers' set on per-band normalised mel (margin 10: at 6 the noise of the
      few-bin low bands passes now and then in short windows): one streaming encoder
      per context suffix, the 15-s offline encoder, the prediction network and the single-step joint decision
      (token_prob 0.75); blank 1024.
  multilingual_decoding: the per-step models of the multilingual recogniser's greedy decoding on Nemotron-sized
      tensors (blank 1024, encoder frames 16 wide, projected frames 640 wide with the token in value 0): the bare
      prediction network and joint, decoder_joint (logits), decoder_joint_argmax ("token_id") and
      decoder_joint_noencproj (fed the projected frame), and joint_noencproj_batched, which decides K = 8
      projected frames at once against one prediction-network output ("logits" [1, 8, 1, 1025]; also with K = 4
      as joint_noencproj_batched_k4); the encoder is
      the 1120-ms Nemotron encoder with "prompt_id" (added to every token) and "encoder_proj", also as a stateful
      encoder keeping its caches in its state; metadata.json and tokenizer.json make it the recogniser's set, with
      the tone codes 30 and 31 as the language tags "<en>" and "<fr>" and the prompts auto 0, en 1, fr 2.
  parakeet_unified_real_width (on request, for benchmarks): the same set at the real widths (a 1024-wide
      encoder, a 640-wide prediction network, 1025 logits) with random layers whose outputs leave channel 0
      exact and reach the joint's logits at 1e-4, so the script still decodes exactly.
"""
import json

from onnx_models.folder import DataFile, ModelFolder, generator
import numpy as np

from onnx_models.graph import FLOAT, INT32, INT64, constant, model, node, tensor

MEL = 128
GROUPS = 32
MARGIN = 25.0
HIDDEN = 640
EOU_TOKEN, EOU_BLANK = 1024, 1026
NEMOTRON_BLANK = 1024


def _ints(name, values):
    return constant(name, values, INT64)


def vocabulary_file():
    """1024 word pieces "▁w<id>" keyed by decimal id."""
    return DataFile(json.dumps({str(i): f"\u2581w{i}" for i in range(1024)}, ensure_ascii=False))


def script_encoder_nodes(frames, skip, per_frame, middle, blank, width, eou_code=None, output="encoded",
                         margin=MARGIN, runs=False):
    """mel [1, 128, skip + frames × per_frame (+ rest)] to `output` [1, width, frames]; with `runs`, a token g
    is the run g, g+100, g+200 in channels 0-2."""
    used = frames * per_frame
    first, last = middle
    nodes = [
        node("Slice", ["mel_in", "s_start", "s_end", "s_axis"], ["used"]),
        node("Reshape", ["used", "grouped_shape"], ["grouped"]),
        node("Slice", ["grouped", "m_start", "m_end", "m_axis"], ["middle"]),
        node("ReduceMean", ["middle"], ["averaged"], axes=[3], keepdims=0),
        node("Reshape", ["averaged", "bands_shape"], ["bands"]),
        node("ReduceSum", ["bands", "sum_axis"], ["groups"], keepdims=0),
        node("ReduceMax", ["groups"], ["loudest"], axes=[1], keepdims=0),
        node("ReduceMean", ["groups"], ["mean"], axes=[1], keepdims=0),
        node("ArgMax", ["groups"], ["code64"], axis=1, keepdims=0),
        node("Cast", ["code64"], ["code"], to=FLOAT),
        node("Sub", ["loudest", "mean"], ["lead"]),
        node("Greater", ["lead", "margin"], ["speech"]),
    ]
    initializers = [
        _ints("s_start", [skip]), _ints("s_end", [skip + used]), _ints("s_axis", [2]),
        _ints("grouped_shape", [1, MEL, frames, per_frame]), _ints("m_start", [first]), _ints("m_end", [last]),
        _ints("m_axis", [3]), _ints("bands_shape", [1, GROUPS, 4, frames]), _ints("sum_axis", [2]),
        constant("margin", margin), constant("blank", float(blank)),
        _ints("row_shape", [1, 1, frames]), _ints("width_pads", [0, 0, 0, 0, width - 1, 0]),
    ]
    token = "code"
    if eou_code is not None:
        nodes += [node("Equal", ["code", "eou_code"], ["is_eou"]),
                  node("Where", ["is_eou", "eou_token", "code"], ["mapped"])]
        initializers += [constant("eou_code", float(eou_code)), constant("eou_token", float(EOU_TOKEN))]
        token = "mapped"
    nodes += [
        node("Where", ["speech", token, "blank"], ["decided"]),
        node("Reshape", ["decided", "row_shape"], ["row"]),
    ]
    if not runs:
        nodes.append(node("Pad", ["row", "width_pads"], [output]))
        return nodes, initializers
    nodes += [
        node("Add", ["code", "hundred"], ["second_code"]), node("Add", ["code", "two_hundred"], ["third_code"]),
        node("Where", ["speech", "second_code", "no_token"], ["second"]),
        node("Where", ["speech", "third_code", "no_token"], ["third"]),
        node("Reshape", ["second", "row_shape"], ["second_row"]),
        node("Reshape", ["third", "row_shape"], ["third_row"]),
        node("Concat", ["row", "second_row", "third_row"], ["run_rows"], axis=1),
        node("Pad", ["run_rows", "run_pads"], [output]),
    ]
    initializers += [constant("hundred", 100.0), constant("two_hundred", 200.0), constant("no_token", 0.0),
                     _ints("run_pads", [0, 0, 0, 0, width - 3, 0])]
    return nodes, initializers


RUN = 12  # channels of a frame's run of tokens


def decision_nodes(blank, decoder_input, run=RUN):
    """The run from channels 0 to run-1 of encoder_step (0 ends it), `last` from channel 0 of `decoder_input`:
    `decision` (float [1]) is the token after `last` in the run (blank after the run's last token) or, when
    `last` is not in it, the run's first token."""
    nodes = [
        node("Slice", ["encoder_step_in", "zero", "run_end", "axis1"], ["run_cells"]),
        node("Reshape", ["run_cells", "run_shape"], ["run_tokens"]),
        node("Slice", ["run_tokens", "zero", "one", "zero"], ["frame_token"]),
        node("Slice", [decoder_input, "zero", "one", "axis1"], ["last_cell"]),
        node("Reshape", ["last_cell", "single"], ["last"]),
        node("Equal", ["run_tokens", "last"], ["at_last"]),
        node("Cast", ["at_last"], ["at_last_float"], to=FLOAT),
        node("ReduceMax", ["at_last_float"], ["found"], axes=[0], keepdims=1),
        node("Slice", ["run_tokens", "one", "run_end", "zero"], ["run_rest"]),
        node("Concat", ["run_rest", "run_stop"], ["following"], axis=0),
        node("Mul", ["at_last_float", "following"], ["picked"]),
        node("ReduceSum", ["picked", "zero"], ["next_token"], keepdims=1),
        node("Equal", ["next_token", "run_stop"], ["run_over"]),
        node("Where", ["run_over", "blank_value", "next_token"], ["after_last"]),
        node("Greater", ["found", "run_stop"], ["repeated"]),
        node("Where", ["repeated", "after_last", "frame_token"], ["decision"]),
    ]
    initializers = [_ints("zero", [0]), _ints("one", [1]), _ints("axis1", [1]), _ints("single", [1]),
                    _ints("run_end", [run]), _ints("run_shape", [run]), constant("run_stop", [0.0]),
                    constant("blank_value", float(blank))]
    return nodes, initializers


def prediction_nodes(token_input, output):
    """channel 0 of `output` [1, 640, 1] holds the token; states pass through."""
    nodes = [
        node("Cast", [token_input], ["token_float"], to=FLOAT),
        node("Reshape", ["token_float", "cell_shape"], ["token_cell"]),
        node("Pad", ["token_cell", "hidden_pads"], [output]),
        node("Identity", ["h_in"], ["h_out"]),
        node("Identity", ["c_in"], ["c_out"]),
    ]
    initializers = [_ints("cell_shape", [1, 1, 1]), _ints("hidden_pads", [0, 0, 0, 0, HIDDEN - 1, 0])]
    return nodes, initializers


# The end-of-utterance sets: (name, mel frames, encoder frames, mel frames per encoder frame, middle, pre-cache).
EOU_SETS = [("160ms", 17, 4, 4, (2, 3), 16), ("320ms", 64, 8, 8, (2, 6), 9), ("1280ms", 129, 16, 8, (2, 6), 16)]
EOU_WIDTH = 512


def eou_encoder(mel_frames, frames, per_frame, middle, pre_cache):
    nodes, initializers = script_encoder_nodes(frames, 0, per_frame, middle, EOU_BLANK, EOU_WIDTH, eou_code=31,
                                               output="encoded_output")
    nodes = [node("Identity", ["audio_signal"], ["mel_in"])] + nodes + [
        node("Identity", ["pre_cache"], ["new_pre_cache"]),
        node("Identity", ["cache_last_channel"], ["new_cache_last_channel"]),
        node("Identity", ["cache_last_time"], ["new_cache_last_time"]),
        node("Identity", ["cache_last_channel_len"], ["new_cache_last_channel_len"]),
        node("Cast", ["audio_length"], ["unused_length"], to=FLOAT),
    ]
    caches = [("pre_cache", FLOAT, [1, MEL, pre_cache]), ("cache_last_channel", FLOAT, [17, 1, 70, EOU_WIDTH]),
              ("cache_last_time", FLOAT, [17, 1, EOU_WIDTH, 8]), ("cache_last_channel_len", INT32, [1])]
    inputs = [tensor("audio_signal", FLOAT, [1, MEL, mel_frames]), tensor("audio_length", INT32, [1])]
    inputs += [tensor(name, kind, shape) for name, kind, shape in caches]
    outputs = [tensor("encoded_output", FLOAT, [1, EOU_WIDTH, frames])]
    outputs += [tensor("new_" + name, kind, shape) for name, kind, shape in caches]
    return model(nodes, inputs, outputs, initializers)


def eou_decoder():
    nodes, initializers = prediction_nodes("targets", "decoder")
    nodes.append(node("Cast", ["target_length"], ["unused_length"], to=FLOAT))
    state = [1, 1, HIDDEN]
    return model(nodes, [tensor("targets", INT32, [1, 1]), tensor("target_length", INT32, [1]),
                         tensor("h_in", FLOAT, state), tensor("c_in", FLOAT, state)],
                 [tensor("decoder", FLOAT, [1, HIDDEN, 1]), tensor("h_out", FLOAT, state),
                  tensor("c_out", FLOAT, state)], initializers)


def token_id_nodes():
    return [node("Cast", ["decision"], ["decision32"], to=INT32),
            node("Reshape", ["decision32", "token_shape"], ["token_id"])], [_ints("token_shape", [1, 1, 1])]


def eou_joint():
    nodes, initializers = decision_nodes(EOU_BLANK, "decoder_step")
    more_nodes, more_initializers = token_id_nodes()
    nodes = [node("Identity", ["encoder_step"], ["encoder_step_in"])] + nodes + more_nodes
    return model(nodes, [tensor("encoder_step", FLOAT, [1, EOU_WIDTH, 1]),
                         tensor("decoder_step", FLOAT, [1, HIDDEN, 1])],
                 [tensor("token_id", INT32, [1, 1, 1])], initializers + more_initializers)


def eou_fused():
    prediction, prediction_initializers = prediction_nodes("targets", "prediction")
    decision, decision_initializers = decision_nodes(EOU_BLANK, "prediction")
    tail, tail_initializers = token_id_nodes()
    nodes = [node("Identity", ["encoder_step"], ["encoder_step_in"])] + prediction + decision + tail
    state = [1, 1, HIDDEN]
    return model(nodes, [tensor("targets", INT32, [1, 1]), tensor("h_in", FLOAT, state),
                         tensor("c_in", FLOAT, state), tensor("encoder_step", FLOAT, [1, EOU_WIDTH, 1])],
                 [tensor("token_id", INT32, [1, 1, 1]), tensor("h_out", FLOAT, state),
                  tensor("c_out", FLOAT, state)],
                 prediction_initializers + decision_initializers + tail_initializers)


@generator("streaming_eou")
def streaming_eou():
    folders = {}
    for name, mel_frames, frames, per_frame, middle, pre_cache in EOU_SETS:
        base = f"streaming_eou/{name}"
        folders[f"{base}/streaming_encoder.mlmodelc"] = ModelFolder(
            eou_encoder(mel_frames, frames, per_frame, middle, pre_cache))
        folders[f"{base}/decoder.mlmodelc"] = ModelFolder(eou_decoder())
        folders[f"{base}/joint_decision.mlmodelc"] = ModelFolder(eou_joint())
        folders[f"{base}/decoder_joint_decision_fused.mlmodelc"] = ModelFolder(eou_fused())
        folders[f"{base}/vocab.json"] = vocabulary_file()
    return folders


# The Nemotron sets: (chunk ms, new mel frames per chunk).
NEMOTRON_SETS = [(560, 56), (1120, 112), (2240, 224)]
NEMOTRON_WIDTH = 16
PRE_ENCODE = 9
CACHE_CHANNEL = [1, 2, 4, NEMOTRON_WIDTH]
CACHE_TIME = [1, 2, NEMOTRON_WIDTH, 3]


def nemotron_encoder(chunk_frames, zero=False, multilingual=False, runs=False):
    """The multilingual variant also takes "prompt_id", adds it to the token in channel 0 unless it is blank
    (so prompt 0 changes nothing and prompt 1 moves each token up by one) and gives "encoder_proj"
    [1, T, 640], the token in value 0."""
    total = chunk_frames + PRE_ENCODE
    frames = chunk_frames // 8
    nodes, initializers = script_encoder_nodes(frames, PRE_ENCODE, 8, (2, 6), NEMOTRON_BLANK, NEMOTRON_WIDTH,
                                               output="scripted", runs=runs)
    nodes = [node("Identity", ["mel"], ["mel_in"])] + nodes
    if zero:
        nodes.append(node("Mul", ["scripted", "nothing"], ["encoded"]))
        initializers.append(constant("nothing", 0.0))
    elif multilingual:
        nodes += [node("Cast", ["prompt_id"], ["prompt_float"], to=FLOAT),
                  node("Mul", ["prompt_float", "first_channel"], ["prompt_column"]),
                  node("Add", ["scripted", "prompt_column"], ["prompted"]),
                  node("Equal", ["scripted", "blank"], ["is_blank"]),
                  node("Where", ["is_blank", "scripted", "prompted"], ["encoded"])]
        initializers.append(constant("first_channel", [[[1.0]] + [[0.0]] * (NEMOTRON_WIDTH - 1)]))
    else:
        nodes.append(node("Identity", ["scripted"], ["encoded"]))
    nodes += [node("Identity", ["cache_channel"], ["cache_channel_out"]),
              node("Identity", ["cache_time"], ["cache_time_out"]),
              node("Add", ["cache_len", "one32"], ["cache_len_out"]),
              node("Cast", ["mel_length"], ["unused_length"], to=FLOAT)]
    initializers.append(constant("one32", [1], INT32))
    caches = [("cache_channel", FLOAT, CACHE_CHANNEL), ("cache_time", FLOAT, CACHE_TIME), ("cache_len", INT32, [1])]
    inputs = [tensor("mel", FLOAT, [1, MEL, total]), tensor("mel_length", INT32, [1])]
    inputs += [tensor(name, kind, shape) for name, kind, shape in caches]
    outputs = [tensor("encoded", FLOAT, [1, NEMOTRON_WIDTH, frames])]
    outputs += [tensor(name + "_out", kind, shape) for name, kind, shape in caches]
    if multilingual:
        nodes += [node("Slice", ["encoded", "p_zero", "p_one", "p_axis"], ["token_row"]),
                  node("Transpose", ["token_row"], ["token_column"], perm=[0, 2, 1]),
                  node("Pad", ["token_column", "proj_pads"], ["encoder_proj"])]
        initializers += [_ints("p_zero", [0]), _ints("p_one", [1]), _ints("p_axis", [1]),
                         _ints("proj_pads", [0, 0, 0, 0, 0, HIDDEN - 1])]
        inputs.append(tensor("prompt_id", INT32, [1]))
        outputs.insert(1, tensor("encoder_proj", FLOAT, [1, frames, HIDDEN]))
    return model(nodes, inputs, outputs, initializers)


def logits_nodes():
    """logits [1, 1, 1, 1025] = -|i - decision|."""
    return [node("Sub", ["positions", "decision"], ["offset"]), node("Abs", ["offset"], ["distance"]),
            node("Neg", ["distance"], ["negated"]), node("Reshape", ["negated", "logits_shape"], ["logits"])], [
        constant("positions", [float(i) for i in range(NEMOTRON_BLANK + 1)]),
        _ints("logits_shape", [1, 1, 1, NEMOTRON_BLANK + 1])]


NEMOTRON_STATE = [2, 1, HIDDEN]


def nemotron_decoder():
    nodes, initializers = prediction_nodes("token", "decoder_out")
    nodes.append(node("Cast", ["token_length"], ["unused_length"], to=FLOAT))
    return model(nodes, [tensor("token", INT32, [1, 1]), tensor("token_length", INT32, [1]),
                         tensor("h_in", FLOAT, NEMOTRON_STATE), tensor("c_in", FLOAT, NEMOTRON_STATE)],
                 [tensor("decoder_out", FLOAT, [1, HIDDEN, 1]), tensor("h_out", FLOAT, NEMOTRON_STATE),
                  tensor("c_out", FLOAT, NEMOTRON_STATE)], initializers)


def nemotron_joint():
    nodes, initializers = decision_nodes(NEMOTRON_BLANK, "decoder")
    tail, tail_initializers = logits_nodes()
    nodes = [node("Identity", ["encoder"], ["encoder_step_in"])] + nodes + tail
    return model(nodes, [tensor("encoder", FLOAT, [1, NEMOTRON_WIDTH, 1]), tensor("decoder", FLOAT, [1, HIDDEN, 1])],
                 [tensor("logits", FLOAT, [1, 1, 1, NEMOTRON_BLANK + 1])], initializers + tail_initializers)


def nemotron_decoder_joint():
    prediction, prediction_initializers = prediction_nodes("token", "prediction")
    decision, decision_initializers = decision_nodes(NEMOTRON_BLANK, "prediction")
    tail, tail_initializers = logits_nodes()
    nodes = [node("Identity", ["encoder"], ["encoder_step_in"]),
             node("Cast", ["token_length"], ["unused_length"], to=FLOAT)] + prediction + decision + tail
    return model(nodes, [tensor("token", INT32, [1, 1]), tensor("token_length", INT32, [1]),
                         tensor("h_in", FLOAT, NEMOTRON_STATE), tensor("c_in", FLOAT, NEMOTRON_STATE),
                         tensor("encoder", FLOAT, [1, NEMOTRON_WIDTH, 1])],
                 [tensor("logits", FLOAT, [1, 1, 1, NEMOTRON_BLANK + 1]), tensor("h_out", FLOAT, NEMOTRON_STATE),
                  tensor("c_out", FLOAT, NEMOTRON_STATE)],
                 prediction_initializers + decision_initializers + tail_initializers)


def nemotron_metadata(chunk_ms, chunk_frames):
    return DataFile(json.dumps({
        "sample_rate": 16000, "mel_features": MEL, "chunk_mel_frames": chunk_frames, "chunk_ms": chunk_ms,
        "pre_encode_cache": PRE_ENCODE, "total_mel_frames": chunk_frames + PRE_ENCODE, "vocab_size": 1024,
        "blank_idx": NEMOTRON_BLANK, "encoder_dim": NEMOTRON_WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": 2,
        "cache_channel_shape": CACHE_CHANNEL, "cache_time_shape": CACHE_TIME}, indent=2))


@generator("nemotron_streaming")
def nemotron_streaming():
    folders = {}
    for chunk_ms, chunk_frames in NEMOTRON_SETS + [("zero_encoder", 112), ("1120ms_runs", 112)]:
        zero = chunk_ms == "zero_encoder"
        runs = chunk_ms == "1120ms_runs"
        base = f"nemotron_streaming/{chunk_ms if zero or runs else str(chunk_ms) + 'ms'}"
        folders[f"{base}/encoder/encoder_int8.mlmodelc"] = ModelFolder(
            nemotron_encoder(chunk_frames, zero, runs=runs))
        folders[f"{base}/decoder.mlmodelc"] = ModelFolder(nemotron_decoder())
        folders[f"{base}/joint.mlmodelc"] = ModelFolder(nemotron_joint())
        folders[f"{base}/tokenizer.json"] = vocabulary_file()
        folders[f"{base}/metadata.json"] = nemotron_metadata(1120 if zero or runs else chunk_ms, chunk_frames)
        if not zero:
            folders[f"{base}/decoder_joint.mlmodelc"] = ModelFolder(nemotron_decoder_joint())
    return folders


def fused_step_model(encoder_input, encoder_shape, argmax):
    """token, token_length, h_in, c_in and one encoder frame to logits (or token_id), h_out, c_out."""
    prediction, prediction_initializers = prediction_nodes("token", "prediction")
    decision, decision_initializers = decision_nodes(NEMOTRON_BLANK, "prediction")
    if encoder_input == "encoder_proj":
        frame = [node("Transpose", ["encoder_proj"], ["encoder_step_in"], perm=[0, 2, 1])]
    else:
        frame = [node("Identity", [encoder_input], ["encoder_step_in"])]
    if argmax:
        tail = [node("Cast", ["decision"], ["decision_int"], to=INT32),
                node("Reshape", ["decision_int", "token_shape"], ["token_id"])]
        tail_initializers = [_ints("token_shape", [1, 1, 1])]
        result = tensor("token_id", INT32, [1, 1, 1])
    else:
        tail, tail_initializers = logits_nodes()
        result = tensor("logits", FLOAT, [1, 1, 1, NEMOTRON_BLANK + 1])
    nodes = frame + [node("Cast", ["token_length"], ["unused_length"], to=FLOAT)] + prediction + decision + tail
    return model(nodes, [tensor("token", INT32, [1, 1]), tensor("token_length", INT32, [1]),
                         tensor("h_in", FLOAT, NEMOTRON_STATE), tensor("c_in", FLOAT, NEMOTRON_STATE),
                         tensor(encoder_input, FLOAT, encoder_shape)],
                 [result, tensor("h_out", FLOAT, NEMOTRON_STATE), tensor("c_out", FLOAT, NEMOTRON_STATE)],
                 prediction_initializers + decision_initializers + tail_initializers)


def batched_joint(rows):
    """encoder_proj [1, rows, 640] and decoder [1, 640, 1] to logits [1, rows, 1, 1025]: row by row the
    joints' decision on the run in values 0-11 of the row."""
    nodes = [
        node("Slice", ["encoder_proj", "zero", "run_end", "axis2"], ["runs"]),
        node("Slice", ["runs", "zero", "one", "axis2"], ["frame_tokens"]),
        node("Slice", ["decoder", "zero", "one", "axis1"], ["last"]),
        node("Equal", ["runs", "last"], ["at_last"]),
        node("Cast", ["at_last"], ["at_last_float"], to=FLOAT),
        node("ReduceMax", ["at_last_float"], ["found"], axes=[2], keepdims=1),
        node("Slice", ["runs", "one", "run_end", "axis2"], ["run_rest"]),
        node("Concat", ["run_rest", "row_stops"], ["following"], axis=2),
        node("Mul", ["at_last_float", "following"], ["picked"]),
        node("ReduceSum", ["picked", "axis2"], ["next_tokens"], keepdims=1),
        node("Equal", ["next_tokens", "run_stop"], ["run_over"]),
        node("Where", ["run_over", "blank_value", "next_tokens"], ["after_last"]),
        node("Greater", ["found", "run_stop"], ["repeated"]),
        node("Where", ["repeated", "after_last", "frame_tokens"], ["decisions"]),
        node("Sub", ["positions", "decisions"], ["offset"]), node("Abs", ["offset"], ["distance"]),
        node("Neg", ["distance"], ["negated"]), node("Reshape", ["negated", "logits_shape"], ["logits"]),
    ]
    initializers = [_ints("zero", [0]), _ints("one", [1]), _ints("axis1", [1]), _ints("axis2", [2]),
                    _ints("run_end", [RUN]), constant("run_stop", 0.0),
                    constant("row_stops", [[[0.0]] * rows]),
                    constant("blank_value", float(NEMOTRON_BLANK)),
                    constant("positions", [float(i) for i in range(NEMOTRON_BLANK + 1)]),
                    _ints("logits_shape", [1, rows, 1, NEMOTRON_BLANK + 1])]
    return model(nodes, [tensor("encoder_proj", FLOAT, [1, rows, HIDDEN]), tensor("decoder", FLOAT, [1, HIDDEN, 1])],
                 [tensor("logits", FLOAT, [1, rows, 1, NEMOTRON_BLANK + 1])], initializers)


# The multilingual recogniser's language tags: the tone codes 30 and 31 are "<en>" and "<fr>".
MULTILINGUAL_TAGS = {30: "en", 31: "fr"}


def multilingual_vocabulary():
    pieces = {str(i): f"\u2581w{i}" for i in range(1024)}
    pieces.update({str(i): f"<{code}>" for i, code in MULTILINGUAL_TAGS.items()})
    return DataFile(json.dumps(pieces, ensure_ascii=False))


def multilingual_metadata():
    return DataFile(json.dumps({
        "sample_rate": 16000, "mel_features": MEL, "chunk_mel_frames": 112, "chunk_ms": 1120,
        "pre_encode_cache": PRE_ENCODE, "total_mel_frames": 112 + PRE_ENCODE, "vocab_size": 1024,
        "blank_idx": NEMOTRON_BLANK, "encoder_dim": NEMOTRON_WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": 2,
        "cache_channel_shape": CACHE_CHANNEL, "cache_time_shape": CACHE_TIME, "num_prompts": 3,
        "default_prompt_id": 0, "prompt_dictionary": {"auto": 0, "en": 1, "fr": 2},
        "lang_tag_token_ids": sorted(MULTILINGUAL_TAGS)}, indent=2))


def stateful_multilingual_encoder():
    """The multilingual encoder keeping its two caches in its own state (only "cache_len" goes in and out)."""
    states = [{"name": name, "input": name, "output": name + "_out"} for name in ("cache_channel", "cache_time")]
    return ModelFolder(nemotron_encoder(112, multilingual=True), manifest={"states": states})


@generator("multilingual_decoding")
def multilingual_decoding():
    """Also "metadata.json" and "tokenizer.json" of the recogniser, and "stateful_encoder.mlmodelc"."""
    base = "multilingual_decoding"
    return {
        f"{base}/metadata.json": multilingual_metadata(),
        f"{base}/tokenizer.json": multilingual_vocabulary(),
        f"{base}/stateful_encoder.mlmodelc": stateful_multilingual_encoder(),
        f"{base}/decoder.mlmodelc": ModelFolder(nemotron_decoder()),
        f"{base}/joint.mlmodelc": ModelFolder(nemotron_joint()),
        f"{base}/decoder_joint.mlmodelc": ModelFolder(fused_step_model("encoder", [1, NEMOTRON_WIDTH, 1], False)),
        f"{base}/decoder_joint_argmax.mlmodelc":
            ModelFolder(fused_step_model("encoder", [1, NEMOTRON_WIDTH, 1], True)),
        f"{base}/decoder_joint_noencproj.mlmodelc":
            ModelFolder(fused_step_model("encoder_proj", [1, 1, HIDDEN], False)),
        f"{base}/joint_noencproj_batched.mlmodelc": ModelFolder(batched_joint(8)),
        f"{base}/joint_noencproj_batched_k4.mlmodelc": ModelFolder(batched_joint(4)),
        f"{base}/encoder.mlmodelc": ModelFolder(nemotron_encoder(112, multilingual=True)),
    }


UNIFIED_BLANK = 1024
UNIFIED_WIDTH = 16
UNIFIED_MARGIN = 10.0
UNIFIED_STATE = [2, 1, HIDDEN]
# (left, chunk, right) encoder frames of the streaming encoders.
UNIFIED_CONTEXTS = [(70, 13, 13), (70, 7, 7), (70, 2, 2), (70, 7, 1)]
UNIFIED_OFFLINE_SAMPLES = 240000


def unified_encoder(mel_frames):
    """mel [1, 128, mel_frames] and mel_length to encoder [1, 16, mel_frames // 8] and encoder_length =
    mel_length / 8."""
    frames = mel_frames // 8
    nodes, initializers = script_encoder_nodes(frames, 0, 8, (2, 6), UNIFIED_BLANK, UNIFIED_WIDTH,
                                               output="encoder", margin=UNIFIED_MARGIN)
    nodes = [node("Identity", ["mel"], ["mel_in"])] + nodes + [
        node("Div", ["mel_length", "eight32"], ["encoder_length"])]
    initializers.append(constant("eight32", [8], INT32))
    return model(nodes, [tensor("mel", FLOAT, [1, MEL, mel_frames]), tensor("mel_length", INT32, [1])],
                 [tensor("encoder", FLOAT, [1, UNIFIED_WIDTH, frames]), tensor("encoder_length", INT32, [1])],
                 initializers)


def unified_decoder():
    nodes, initializers = prediction_nodes("targets", "decoder")
    nodes.append(node("Cast", ["target_length"], ["unused_length"], to=FLOAT))
    return model(nodes, [tensor("targets", INT32, [1, 1]), tensor("target_length", INT32, [1]),
                         tensor("h_in", FLOAT, UNIFIED_STATE), tensor("c_in", FLOAT, UNIFIED_STATE)],
                 [tensor("decoder", FLOAT, [1, HIDDEN, 1]), tensor("h_out", FLOAT, UNIFIED_STATE),
                  tensor("c_out", FLOAT, UNIFIED_STATE)], initializers)


def unified_joint_decision():
    nodes, initializers = decision_nodes(UNIFIED_BLANK, "decoder_step")
    tail, tail_initializers = token_id_nodes()
    nodes = [node("Identity", ["encoder_step"], ["encoder_step_in"])] + nodes + tail + [
        node("Identity", ["probability"], ["token_prob"])]
    return model(nodes, [tensor("encoder_step", FLOAT, [1, UNIFIED_WIDTH, 1]),
                         tensor("decoder_step", FLOAT, [1, HIDDEN, 1])],
                 [tensor("token_id", INT32, [1, 1, 1]), tensor("token_prob", FLOAT, [1, 1, 1])],
                 initializers + tail_initializers + [constant("probability", [[[0.75]]])])


@generator("parakeet_unified")
def parakeet_unified():
    folders = {}
    for left, chunk, right in UNIFIED_CONTEXTS:
        mel_frames = (left + chunk + right) * 1280 // 160 + 1
        name = f"parakeet_unified_encoder_streaming_{left}_{chunk}_{right}_int8.mlmodelc"
        folders[f"parakeet_unified/{name}"] = ModelFolder(unified_encoder(mel_frames))
    folders["parakeet_unified/parakeet_unified_encoder_int8.mlmodelc"] = ModelFolder(
        unified_encoder(UNIFIED_OFFLINE_SAMPLES // 160 + 1))
    folders["parakeet_unified/parakeet_unified_decoder.mlmodelc"] = ModelFolder(unified_decoder())
    folders["parakeet_unified/parakeet_unified_joint_decision_single_step.mlmodelc"] = ModelFolder(
        unified_joint_decision())
    folders["parakeet_unified/vocab.json"] = vocabulary_file()
    return folders


REAL_WIDTH = 1024


def _random(name, shape, seed, scale, zero_first_column=False):
    values = np.random.default_rng(seed).normal(0.0, scale, size=shape).astype(np.float32)
    if zero_first_column:
        values[:, 0] = 0.0
    return constant(name, values.tolist())


def real_width_encoder(mel_frames):
    """The script encoder at width 1024, plus a random projection of every mel frame group into channels
    1-1023 (channel 0, the token code, gets exact zeros)."""
    frames = mel_frames // 8
    nodes, initializers = script_encoder_nodes(frames, 0, 8, (2, 6), UNIFIED_BLANK, REAL_WIDTH,
                                               output="scripted", margin=UNIFIED_MARGIN)
    nodes = [node("Identity", ["mel"], ["mel_in"])] + nodes + [
        node("Slice", ["mel", "r_start", "r_end", "r_axis"], ["r_used"]),
        node("Reshape", ["r_used", "r_grouped_shape"], ["r_grouped"]),
        node("Transpose", ["r_grouped"], ["r_rows"], perm=[0, 2, 1, 3]),
        node("Reshape", ["r_rows", "r_rows_shape"], ["r_flat"]),
        node("MatMul", ["r_flat", "r_weights"], ["r_hidden"]),
        node("Tanh", ["r_hidden"], ["r_active"]),
        node("Transpose", ["r_active"], ["r_channels"], perm=[0, 2, 1]),
        node("Add", ["scripted", "r_channels"], ["encoder"]),
        node("Div", ["mel_length", "eight32"], ["encoder_length"]),
    ]
    initializers += [_ints("r_start", [0]), _ints("r_end", [frames * 8]), _ints("r_axis", [2]),
                     _ints("r_grouped_shape", [1, MEL, frames, 8]), _ints("r_rows_shape", [1, frames, MEL * 8]),
                     _random("r_weights", (MEL * 8, REAL_WIDTH), 11, 0.02, zero_first_column=True),
                     constant("eight32", [8], INT32)]
    return model(nodes, [tensor("mel", FLOAT, [1, MEL, mel_frames]), tensor("mel_length", INT32, [1])],
                 [tensor("encoder", FLOAT, [1, REAL_WIDTH, frames]), tensor("encoder_length", INT32, [1])],
                 initializers)


def real_width_decoder():
    """Two random 640-wide layers over the states feed channels 1-639 of the output; channel 0 holds the
    token; the states pass through."""
    nodes, initializers = prediction_nodes("targets", "token_column")
    nodes = [n for n in nodes if n.output[0] not in ("h_out", "c_out")]
    nodes += [
        node("Cast", ["target_length"], ["unused_length"], to=FLOAT),
        node("Reshape", ["h_in", "state_rows"], ["h_rows"]),
        node("MatMul", ["h_rows", "d_weights1"], ["d_hidden1"]), node("Tanh", ["d_hidden1"], ["d_active1"]),
        node("MatMul", ["d_active1", "d_weights2"], ["d_hidden2"]), node("Tanh", ["d_hidden2"], ["d_active2"]),
        node("ReduceSum", ["d_active2", "zero_axis"], ["d_summed"], keepdims=0),
        node("Reshape", ["d_summed", "column_shape"], ["d_column"]),
        node("Add", ["token_column", "d_column"], ["decoder"]),
        node("Add", ["h_in", "h_zero"], ["h_out"]),
        node("Identity", ["c_in"], ["c_out"]),
    ]
    initializers += [_ints("state_rows", [2, HIDDEN]), _ints("zero_axis", [0]), _ints("column_shape", [1, HIDDEN, 1]),
                     _random("d_weights1", (HIDDEN, HIDDEN), 12, 0.04),
                     _random("d_weights2", (HIDDEN, HIDDEN), 13, 0.04, zero_first_column=True),
                     constant("h_zero", 0.0)]
    return model(nodes, [tensor("targets", INT32, [1, 1]), tensor("target_length", INT32, [1]),
                         tensor("h_in", FLOAT, UNIFIED_STATE), tensor("c_in", FLOAT, UNIFIED_STATE)],
                 [tensor("decoder", FLOAT, [1, HIDDEN, 1]), tensor("h_out", FLOAT, UNIFIED_STATE),
                  tensor("c_out", FLOAT, UNIFIED_STATE)], initializers)


def real_width_joint_decision():
    """Logits -|i - decision| over 1025 ids plus 1e-4 of a random layer over both steps; the decision is their
    arg-max. Channels 1-1023 of the frame carry the random projection: the run is channel 0 alone."""
    nodes, initializers = decision_nodes(UNIFIED_BLANK, "decoder_step", run=1)
    nodes = [node("Identity", ["encoder_step"], ["encoder_step_in"])] + nodes + [
        node("Sub", ["positions", "decision"], ["offset"]), node("Abs", ["offset"], ["distance"]),
        node("Neg", ["distance"], ["scripted_logits"]),
        node("Reshape", ["encoder_step", "enc_row"], ["enc_flat"]),
        node("Reshape", ["decoder_step", "dec_row"], ["dec_flat"]),
        node("Concat", ["enc_flat", "dec_flat"], ["both"], axis=1),
        node("MatMul", ["both", "j_weights1"], ["j_hidden"]), node("Relu", ["j_hidden"], ["j_active"]),
        node("MatMul", ["j_active", "j_weights2"], ["j_random"]),
        node("Mul", ["j_random", "tiny"], ["j_small"]),
        node("Reshape", ["j_small", "logit_row"], ["j_logits"]),
        node("Add", ["scripted_logits", "j_logits"], ["logits"]),
        node("ArgMax", ["logits"], ["best"], axis=0, keepdims=1),
        node("Cast", ["best"], ["best32"], to=INT32),
        node("Reshape", ["best32", "token_shape"], ["token_id"]),
        node("Identity", ["probability"], ["token_prob"]),
    ]
    initializers += [constant("positions", [float(i) for i in range(UNIFIED_BLANK + 1)]),
                     _ints("enc_row", [1, REAL_WIDTH]), _ints("dec_row", [1, HIDDEN]),
                     _ints("logit_row", [UNIFIED_BLANK + 1]), _ints("token_shape", [1, 1, 1]),
                     _random("j_weights1", (REAL_WIDTH + HIDDEN, HIDDEN), 14, 0.03),
                     _random("j_weights2", (HIDDEN, UNIFIED_BLANK + 1), 15, 0.03),
                     constant("tiny", 1e-4), constant("probability", [[[0.75]]])]
    return model(nodes, [tensor("encoder_step", FLOAT, [1, REAL_WIDTH, 1]),
                         tensor("decoder_step", FLOAT, [1, HIDDEN, 1])],
                 [tensor("token_id", INT32, [1, 1, 1]), tensor("token_prob", FLOAT, [1, 1, 1])], initializers)


@generator("parakeet_unified_real_width", on_request=True)
def parakeet_unified_real_width():
    base = "parakeet_unified_real_width"
    left, chunk, right = UNIFIED_CONTEXTS[0]
    mel_frames = (left + chunk + right) * 1280 // 160 + 1
    return {
        f"{base}/parakeet_unified_encoder_streaming_{left}_{chunk}_{right}_int8.mlmodelc":
            ModelFolder(real_width_encoder(mel_frames)),
        f"{base}/parakeet_unified_encoder_int8.mlmodelc":
            ModelFolder(real_width_encoder(UNIFIED_OFFLINE_SAMPLES // 160 + 1)),
        f"{base}/parakeet_unified_decoder.mlmodelc": ModelFolder(real_width_decoder()),
        f"{base}/parakeet_unified_joint_decision_single_step.mlmodelc": ModelFolder(real_width_joint_decision()),
        f"{base}/vocab.json": vocabulary_file(),
    }
