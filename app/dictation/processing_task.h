#pragma once

#include "app/dictation/processing_host.h"
#include "app/dictation/processing_job.h"
#include "platform/task.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// The road from a stopped recording to a saved, cleaned and delivered transcript: securing the recording,
// the silence check, the speech route, transcription (or the live engine's stable text), the empty-transcript
// rule, vocabulary and snippets, the first save, then either a voice command or speaker labels, a retained
// copy, formatting by a language model, the final save, the outcome status and the paste or copy panel.
// Every failure ends in one handler that says where the text and the recording are.
//
// The task runs on the store's main queue and works only from the job, which froze the library's values
// when the store handed it over. It writes the store's history only through the last saved document, so the
// user's other unsaved edits are never saved by it. The store frees the processing slot when it ends.
namespace ProcessingTask {

inline constexpr std::string_view kReadyStatus = "Transcript ready";
inline constexpr std::string_view kFormattingStatus = "Formatting\u2026";
inline constexpr std::string_view kNeedsAttentionStatus = "Needs attention";
inline constexpr std::string_view kCancelledStatus = "Cancelled";
inline constexpr std::string_view kNoFocusedFieldStatus =
    "Transcript saved \u00B7 no editable field was focused at Stop";
// After "Transcript saved · " and the name of the focused program (or kFocusedProgram), which offered no text
// field to paste into.
inline constexpr std::string_view kNoTextFieldStatusSuffix =
    " offers no text field to Lumaret; copy the transcript from the copy panel or History";
inline constexpr std::string_view kFocusedProgram = "The focused program";
inline constexpr std::string_view kPasteFailedStatusPrefix = "Transcript saved \u00B7 ";
inline constexpr std::string_view kFormattingModelStatusPrefix =
    "Transcript ready \u00B7 set a formatting model to use ";
inline constexpr std::string_view kMeetingNotes = "meeting notes";
inline constexpr std::string_view kNoWorkflowStatusPrefix = "No unique enabled workflow matched: ";
inline constexpr std::string_view kWorkflowStoppedPrefix = "Workflow stopped: ";
inline constexpr std::string_view kVoiceCommandTitlePrefix = "Voice command \u00B7 ";

inline constexpr std::string_view kAwaitingTranscription = " \u2014 awaiting transcription";
inline constexpr std::string_view kRecordingPlaceholderTitle = "Recording \u2014 awaiting transcription";
inline constexpr std::string_view kMeetingRecordingTitle = "Meeting recording";
// A meeting's system audio kept alone, its microphone lost.
inline constexpr std::string_view kMeetingTrackTitle = "Meeting system track";
inline constexpr std::string_view kMeetingTitle = "Meeting";

inline constexpr std::string_view kTextSavedSuffix = "\nYour recognized text is saved in History.";
inline constexpr std::string_view kRecordingSavedSuffix =
    "\nRecording saved in History for playback and retry: ";

inline constexpr std::string_view kNoSpeechRecognized =
    "No speech was recognized. Check the audio input or language, then retry from History.";
inline constexpr std::string_view kHistoryNotSaved =
    "Recognized text is available, but saving History failed. Copy the text before quitting.";
inline constexpr std::string_view kSpeakerModelsMissing =
    "Download and verify the offline speaker models in Models library, then retry this saved recording. The "
    "recognized transcript is already saved.";
inline constexpr std::string_view kSpeakerLabelsNeedTimestamps =
    "Offline speaker labels need timestamped recognition. Choose a speech provider that returns timestamps, "
    "or local whisper.cpp, then retry.";
inline constexpr std::string_view kSpeakerLabelsNotSaved =
    "Could not save speaker labels. The original transcript remains available.";
inline constexpr std::string_view kRetainedAudioNotSaved = "Could not save the retained audio reference.";
inline constexpr std::string_view kInvalidFormattingEndpoint =
    "Enter a valid formatting endpoint. The raw transcript is saved in History.";
inline constexpr std::string_view kFinalTranscriptNotSaved =
    "Could not save the final transcript. Audio has been kept for recovery.";

// Characters of the text kept in titles and in the no-match status.
inline constexpr std::size_t kTitleCharacters = 64;
inline constexpr std::size_t kUnmatchedCommandCharacters = 200;

// The title of an entry that keeps a recording awaiting its transcription: a dictation's
// (kRecordingPlaceholderTitle), or a meeting's after its title (kMeetingRecordingTitle when it has none).
std::string awaitingTitle(bool meeting, const std::optional<std::string>& meetingTitle = std::nullopt);
// The title of a meeting's entry without the ending that says it awaits its transcription: what the entry is
// titled once transcribed ("Meeting recording", "Meeting system track", the meeting's own title). A title
// without that ending is left as it is.
std::string meetingTitleOf(std::string_view entryTitle);

// "The recording is preserved at <path>, but its history entry could not be saved."
std::string preservedMessage(const std::filesystem::path& recording);

// "Separating meeting speakers on this computer…"
std::string separatingSpeakersStatus();

// The body the store runs for each job (the default of AppStore::Services::processRecording).
platform::Task<void> run(ProcessingHost& store, ProcessingJob job);

} // namespace ProcessingTask

} // namespace vellorquin
