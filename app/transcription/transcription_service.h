#pragma once

#include "app/transcription/local_process.h"
#include "app/transcription/speech_provider_capabilities.h"
#include "app/transcription/transcription_request.h"
#include "app/transcription/transcription_result.h"
#include "platform/http.h"
#include "platform/task.h"

#include <stop_token>
#include <string_view>

namespace vellorquin {

// The one road from a saved audio or video file to text: the file is converted to 16 kHz mono WAV in a
// private temporary folder, cut into overlapping chunks of at most 600 s, each chunk transcribed in turn by
// the whisper.cpp command-line tool ("local") or uploaded to an OpenAI-compatible endpoint ("cloud"), and the
// chunk results merged. The recording itself is only read. Stateless.
struct TranscriptionService {
    static constexpr std::string_view kLocalProvider = "local";
    static constexpr std::string_view kCloudProvider = "cloud";
    static constexpr std::string_view kFolderPrefix = "Vellorquin-transcribe-";
    static constexpr std::string_view kInputFileName = "input.wav";
    static constexpr double kMaximumChunkSeconds = 600;
    static constexpr double kChunkOverlapSeconds = 2;
    // Bytes of one second of a chunk (16,000 samples of 2 bytes), and room kept for the multipart envelope.
    static constexpr double kChunkBytesPerSecond = 32'000;
    static constexpr double kUploadEnvelopeBytes = 100'000;
    static constexpr std::chrono::seconds kUploadTimeout{60};

    static constexpr std::string_view kUnknownProvider = "Unknown transcription provider.";
    static constexpr std::string_view kMissingEndpoint = "Enter a transcription endpoint.";
    static constexpr std::string_view kMissingModel = "Enter a transcription model.";
    static constexpr std::string_view kExecutableUnusable =
        "Choose the executable whisper-cli file from a whisper.cpp installation.";
    static constexpr std::string_view kModelUnusable = "Choose a readable whisper.cpp GGML model file.";
    static constexpr std::string_view kChunkTooLarge =
        "The audio chunk exceeds this provider's upload limit.";
    // whisper-cli's JSON file could not be read even after repair; the parser's own account goes to the log.
    static constexpr std::string_view kUnreadableToolOutput =
        "whisper-cli wrote a transcript that could not be read. The details are in the system log.";

    // The local route's checks of its two paths: "~" expanded, absolute, and a regular file (links followed)
    // that this process may execute, or read. The settings pages show them before anything is transcribed.
    static bool isUsableExecutable(const std::string& path);
    static bool isUsableModel(const std::string& path);

    // Transcribes the request's file on a background thread; resumes on the caller's main queue with the
    // merged result. Cancelling the calling task stops the conversion, the tool or the upload and throws
    // platform::CancellationError. Throws what transcribeDetailedBlocking throws.
    static platform::Task<TranscriptionResult> transcribeDetailed(TranscriptionRequest request,
                                                                  LocalProcessTiming timing = {});

    // The same, on the calling thread. Throws ProviderError with the messages above and those of the
    // conversion, the tool and the provider (a reply of the provider that is not valid JSON throws
    // platform::JsonDecodeError); the platform's errors (files, audio, HTTP transfers) unchanged;
    // platform::CancellationError once `stop` is requested. The temporary folder, "Vellorquin-transcribe-"
    // and a new UUID in the per-user temporary folder, is gone when this returns or throws. An empty
    // recording gives an empty result without running the tool or uploading anything.
    static TranscriptionResult transcribeDetailedBlocking(const TranscriptionRequest& request,
                                                          std::stop_token stop = {},
                                                          const LocalProcessTiming& timing = {});

    // The upload of one chunk (the request's audioPath): a multipart POST to the endpoint with the model,
    // the response format and the fields the capabilities allow, then the file as "recording.<extension>".
    // Throws kMissingEndpoint, the endpoint rule's ProviderError, kChunkTooLarge, and the file system's
    // errors reading the chunk.
    static platform::HttpRequest cloudRequest(const TranscriptionRequest& request,
                                              const SpeechProviderCapabilities& capabilities);
};

} // namespace vellorquin
