#include "engine/voice/kestrova_forms_manager.h"

#include "engine/foundation/compiled_model_loader.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/voice/kestrova_forms_error.h"
#include "engine/voice/kestrova_forms_input.h"
#include "engine/voice/kestrova_forms_output.h"
#include "engine/voice/kestrova_forms_package.h"
#include "platform/task.h"

#include <cstring>
#include <set>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureType;
using platform::neural::ModelDescription;
using platform::neural::MultiArray;
using platform::neural::Shape;

const Shape kContextShape{1, KestrovaFormsManager::contextByteLimit};
const Shape kOptionShape{1, KestrovaFormsManager::maximumOptions, KestrovaFormsManager::optionByteLimit};
const Shape kSlotShape{1, KestrovaFormsManager::maximumOptions};

bool fits(const platform::neural::FeatureDescription* feature, ElementType type, const Shape& shape) {
    return feature != nullptr && feature->type == FeatureType::MultiArray && feature->multiArrayConstraint &&
           feature->multiArrayConstraint->dataType == type && feature->multiArrayConstraint->shape == shape;
}

void validateModel(const ModelDescription& description) {
    std::set<std::string> names;
    for (const auto& input : description.inputs)
        names.insert(input.name);
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"})
        throw KestrovaFormsError::invalidModel("Unexpected input names");
    for (const auto& [name, shape] :
         {std::pair{"context_ids", kContextShape}, std::pair{"option_ids", kOptionShape},
          std::pair{"option_mask", kSlotShape}}) {
        if (!fits(description.input(name), ElementType::Int32, shape))
            throw KestrovaFormsError::invalidModel("Unexpected shape or type for " + std::string(name));
    }
    for (const char* name : {"logits", "probabilities"}) {
        if (!fits(description.output(name), ElementType::Float32, kSlotShape))
            throw KestrovaFormsError::invalidModel("Unexpected shape or type for " + std::string(name));
    }
}

platform::neural::MultiArrayPtr makeArray(const std::vector<std::int32_t>& values, const Shape& shape) {
    auto array = MultiArray::make(shape, ElementType::Int32);
    std::memcpy(array->data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

// The output's 32 values; it must be float32 [1, 32].
std::vector<float> readOutput(const std::string& name, const DictionaryFeatureProvider& result) {
    const auto array = result.multiArray(name);
    if (!array || array->shape() != kSlotShape || array->type() != ElementType::Float32)
        throw KestrovaFormsError::invalidOutput(name + " must be float32 [1, 32]");
    return platform::neural::floatValues(*array);
}

} // namespace

KestrovaFormsManager::KestrovaFormsManager(std::shared_ptr<platform::neural::Model> model)
    : model_(std::move(model)) {
    if (!model_)
        throw KestrovaFormsError::invalidModel("No model was given");
    validateModel(model_->description());
}

std::unique_ptr<KestrovaFormsManager>
KestrovaFormsManager::load(const std::optional<std::filesystem::path>& cacheDirectory,
                           platform::neural::ComputeUnits computeUnits,
                           const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file(ModelNames::KestrovaForms::modelFile);
    const auto models = ModelHub::loadModels(Repo::kestrovaForms, {file}, root, computeUnits, std::nullopt,
                                             DownloadConfig::defaults(), progressHandler, stop);
    const auto found = models.find(file);
    if (found == models.end() || !found->second)
        throw KestrovaFormsError::invalidModel("Downloaded model is missing " + file);
    return std::make_unique<KestrovaFormsManager>(found->second);
}

std::unique_ptr<KestrovaFormsManager>
KestrovaFormsManager::load(const platform::Url& url, platform::neural::ComputeUnits computeUnits) {
    const auto path = platform::localFilePath(url);
    if (!path)
        throw KestrovaFormsError::invalidModel("A local file URL is required");
    auto name = path->filename();
    if (name.empty())
        name = path->parent_path().filename();
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    std::shared_ptr<platform::neural::Model> model;
    if (name.extension() == ".mlpackage") {
        const auto package = KestrovaFormsPackage::prepare(*path);
        try {
            model = loadCompiledPackage(package.url, configuration);
        } catch (...) {
            package.cleanup();
            throw;
        }
        package.cleanup();
    } else if (name.extension() == ".mlmodelc") {
        model = platform::neural::Model::load(*path, configuration);
    } else {
        throw KestrovaFormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    }
    return std::make_unique<KestrovaFormsManager>(std::move(model));
}

KestrovaFormsResult KestrovaFormsManager::score(std::string_view context,
                                                std::span<const std::string> options, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested())
        throw platform::CancellationError();
    const KestrovaFormsInput input(context, options);
    const DictionaryFeatureProvider features({{"context_ids", makeArray(input.contextIds, kContextShape)},
                                              {"option_ids", makeArray(input.optionIds, kOptionShape)},
                                              {"option_mask", makeArray(input.optionMask, kSlotShape)}});
    const auto result = model_->prediction(features);
    const auto logits = readOutput("logits", result);
    const auto probabilities = readOutput("probabilities", result);
    KestrovaFormsOutput output(logits, probabilities, static_cast<std::int64_t>(options.size()));
    return {output.selectedIndex,
            options[static_cast<std::size_t>(output.selectedIndex)],
            std::move(output.probabilities),
            std::move(output.rawProbabilities),
            std::move(output.logits),
            input.contextWasTruncated,
            input.truncatedOptionIndices};
}

} // namespace corvenna
