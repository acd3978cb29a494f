// vellorquin-live: keeps one whisper.cpp model loaded and answers each audio frame on standard input
// with one JSON line on standard output. The exit status is its only failure report.

#include "worker/exit_status.h"
#include "worker/frame_reader.h"
#include "worker/reply_format.h"

#include <algorithm>
#include <ggml-backend.h>
#include <iostream>
#include <memory>
#include <sched.h>
#include <string>
#include <vector>
#include <whisper.h>

namespace {

using vellorquin::live::code;
using vellorquin::live::ExitStatus;

void discardLog(ggml_log_level, const char*, void*) {}

struct ContextDeleter {
    void operator()(whisper_context* context) const { whisper_free(context); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

void writeLine(const std::string& line) {
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

// Four compute threads, but never more than the processors this process may run on: ggml's threads wait for
// each other by spinning, and two of them sharing one processor make a frame take tens of times longer.
int computeThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return 4;
    return std::clamp(CPU_COUNT(&allowed), 1, 4);
}

// Every frame is decoded once, on its own, into one segment per word.
whisper_full_params transcriptionParams(const std::string& language) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = computeThreads();
    params.translate = false;
    params.no_context = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = true;
    params.max_len = 1;
    params.split_on_word = true;
    params.max_tokens = 256;
    params.language = language.c_str(); // "auto" lets the library detect the language
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0.0f;
    params.temperature_inc = 0.0f;
    return params;
}

ExitStatus serve(whisper_context* context, const std::string& language) {
    using namespace vellorquin::live;
    const whisper_full_params params = transcriptionParams(language);
    for (;;) {
        std::vector<float> samples; // one buffer per frame, released after its reply
        const FrameOutcome outcome = readFrame(std::cin, samples);
        if (outcome != FrameOutcome::audio)
            return exitStatusFor(outcome);

        if (isSilent(samples)) {
            writeLine(silentLine());
            continue;
        }
        if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
            return ExitStatus::transcriptionFailed;
        }
        const int count = std::min(whisper_full_n_segments(context), kMaxSegments);
        std::vector<Segment> segments;
        segments.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text(context, i);
            segments.push_back({.t0 = whisper_full_get_segment_t0(context, i),
                                .t1 = whisper_full_get_segment_t1(context, i),
                                .text = text != nullptr ? std::string_view(text) : std::string_view()});
        }
        writeLine(transcriptionLine(segments));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc != 3)
        return code(ExitStatus::badArguments);

    // Kept for the whole run: the transcription parameters point at it.
    const std::string language = argv[2];
    if (language != "auto" && whisper_lang_id(language.c_str()) < 0)
        return code(ExitStatus::unknownLanguage);

    whisper_log_set(discardLog, nullptr);
    ggml_backend_load_all();

    const Context context(whisper_init_from_file_with_params(argv[1], whisper_context_default_params()));
    if (!context)
        return code(ExitStatus::modelNotLoaded);

    writeLine(vellorquin::live::readyLine());
    return code(serve(context.get(), language));
}
