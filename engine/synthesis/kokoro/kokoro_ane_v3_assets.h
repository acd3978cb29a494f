#pragma once

#include "engine/synthesis/frontend/kokoro_ane_variant.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_manifest.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_pins.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Puts on disk, and proves correct, every file the newer ("ANE-v3") Kokoro generation needs for one
// language: the pinned manifest, the files it lists, the base checkpoint's seven stage models, the English
// vocabulary and the default voice. Every file is verified by size and digest (from the manifest or the hub's
// listing); a file on disk that passes is never fetched again. Stateless; every operation blocks and may run
// on any thread; `stop` cancels between files and inside transfers.
namespace corvenna::KokoroAneV3Assets {

inline constexpr std::string_view remoteFolder = "ANE-v3";
inline constexpr std::string_view manifestFile = "manifest.json";
inline constexpr std::string_view baseIndexFile = "base-index-v3.json";
inline constexpr std::string_view nativeSourceFile = "fast/native-source.json";
inline constexpr std::size_t englishVocabBytes = 1416;
inline constexpr std::array<std::string_view, 5> requiredManifestPackages{
    "fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
    "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"};
// The file whose presence makes a model folder (package or compiled bundle) complete.
inline constexpr std::string_view packageCompletenessFile = "model.onnx";

// The repository every file comes from (the Kokoro root repository).
std::string_view repositoryId();
// The seven base models a manifest must depend on.
const std::set<std::string>& originalBaseModels();

// "en", "zh", "ja", "es", "fr".
std::string_view folderCode(KokoroAneVariant variant);
// "ANE-v3" for English, else "ANE-v3/" + the folder code.
std::string prefix(KokoroAneVariant variant);
// The language a manifest must name, and the base checkpoint's folder; none for Spanish and French.
std::optional<std::string> manifestLanguage(KokoroAneVariant variant);
std::optional<std::string> baseDirectory(KokoroAneVariant variant);
// "<directory>/<name>.<mlpackage|mlmodelc>/" of a base model's folder in the repository.
std::string basePackageFolder(std::string_view model, std::string_view directory);

// The asset folder: `directory`, or the synthesis cache root + "Models" (created when missing), then
// "kokoro-speech-coreml/ANE-v3/<asset revision>/<folder code>".
std::filesystem::path cacheDirectory(KokoroAneVariant variant,
                                     const std::optional<std::filesystem::path>& directory,
                                     const KokoroAneV3Pins& pins = KokoroAneV3Pins::shipped());

// The registry base, "/", the repository, "/resolve/", the revision, "/", the path; no overrides apply.
// Throws downloadFailed "Unsafe asset path: ..." or "Invalid asset URL".
std::string remoteURL(std::string_view path, std::string_view revision);
// The file's bytes with 4 attempts and back-off from 1 s, described as "Kokoro ANE-v3 <path>". Download
// errors (offline mode, exhausted retries) and cancellation pass through.
std::string fetch(std::string_view path, std::string_view revision, std::stop_token stop = {});

// The base listing entries of the manifest's seven models, from "base-index-v3.json" when it reads, else
// from the hub's paged listing; written back to "base-index-v3.json" either way.
std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root,
                                std::stop_token stop = {},
                                const KokoroAneV3Pins& pins = KokoroAneV3Pins::shipped());

// Completes the asset folder and returns it; "manifest.json" is written last, only after everything else
// succeeded. Throws KokoroAneError (downloadFailed, inputProcessingFailed, invalidVoicePack) with the
// causes of each check; download, decoding, folder and write errors pass through; nothing unverified is
// written.
std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                             std::stop_token stop = {},
                             const KokoroAneV3Pins& pins = KokoroAneV3Pins::shipped());

} // namespace corvenna::KokoroAneV3Assets
