#pragma once

#include "engine/asr/vocabulary/ctc_log_probs.h"
#include "engine/models/repo.h"
#include "platform/enum_names.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna {

enum class CtcModelVariant { ctc110m, ctc06b };

// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

// The CTC model set of keyword spotting: a mel model, an encoder with a CTC head, and the id-to-piece
// vocabulary (the blank has no entry: it is the column after the last piece). Immutable; copies share the
// loaded models. Operations block; `stop` cancels downloads.
struct CtcModels {
    std::shared_ptr<platform::neural::Model> melSpectrogram;
    std::shared_ptr<platform::neural::Model> encoder;
    platform::neural::ModelConfiguration configuration;
    CtcVocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // <data home>/Corvenna/Models/<the variant's repository folder>; only builds the path.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // Whether the folder holds both model bundles and "vocab.json" (existence only).
    static bool modelsExist(const std::filesystem::path& directory);
    // Makes sure the variant's files are in the folder (the default one when none is given) and returns it;
    // with force, removes the folder first. Each bundle is loaded once, which purges and fetches a broken
    // cache again.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& directory,
                                          CtcModelVariant variant, bool force = false,
                                          std::stop_token stop = {});
    // Loads the set through the model repository (fetching what is missing, recovering once from a broken
    // cache) and reads the vocabulary. Throws AsrModelsError for a missing vocabulary, or one without usable
    // entries.
    static CtcModels load(const std::filesystem::path& directory, CtcModelVariant variant,
                          std::stop_token stop = {});
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                     CtcModelVariant variant, std::stop_token stop = {});
    // Loads the set straight from a folder known to be complete, compiling a bundle that does not load as it
    // is. Throws AsrModelsError modelNotFound for a missing bundle or vocabulary.
    static CtcModels
    loadDirect(const std::filesystem::path& directory, CtcModelVariant variant,
               const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt);
    // Processor and neural engine, low-precision accumulation allowed.
    static platform::neural::ModelConfiguration defaultConfiguration();
    // The decimal-keyed pieces of <directory>/vocab.json; keys that are not whole integers are skipped, and a
    // document that is not an object of texts gives no entries. Throws AsrModelsError modelNotFound when the
    // file is missing, the platform's errors when it cannot be read or parsed.
    static CtcVocabulary loadVocabulary(const std::filesystem::path& directory);
};

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::CtcModelVariant> {
    static constexpr std::array<std::pair<corvenna::CtcModelVariant, std::string_view>, 2> names{{
        {corvenna::CtcModelVariant::ctc110m, "ctc110m"},
        {corvenna::CtcModelVariant::ctc06b, "ctc06b"},
    }};
};
