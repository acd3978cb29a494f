#include "platform/neural/onnx/onnx_backend.h"

#include "platform/file_removal.h"
#include "platform/log_sinks.h"
#include "platform/neural/onnx/onnx_manifest.h"
#include "platform/neural/onnx/onnx_program.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::neural {
namespace {

constexpr std::string_view singleFile = "model.onnx";

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The functions of a folder with one "<function>.onnx" per function, by name.
std::vector<std::string> functionFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        const std::string stem = path.stem().string();
        if (path.extension() == ".onnx" && !stem.empty() && stem.front() != '.' && isRegularFile(path))
            names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isFunctionName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The function to load and its file.
std::pair<std::string, std::filesystem::path> chooseFunction(const std::filesystem::path& folder,
                                                             const onnx::OnnxManifest& manifest,
                                                             const ModelConfiguration& configuration) {
    const auto noFunction = [&](const std::string& function) {
        return ModelLoadError("The model in \"" + folder.string() + "\" has no function named \"" + function +
                              "\"");
    };
    if (configuration.functionName) {
        const std::string& function = *configuration.functionName;
        if (!isFunctionName(function))
            throw noFunction(function);
        if (const auto file = folder / (function + ".onnx"); isRegularFile(file))
            return {function, file};
        if (function == "main" && isRegularFile(folder / singleFile))
            return {function, folder / singleFile};
        throw noFunction(function);
    }
    if (isRegularFile(folder / singleFile))
        return {"main", folder / singleFile};
    const auto functions = functionFiles(folder);
    if (manifest.defaultFunction) {
        const std::string& function = *manifest.defaultFunction;
        if (!isFunctionName(function) ||
            std::find(functions.begin(), functions.end(), function) == functions.end()) {
            throw ModelLoadError("\"" + (folder / onnx::OnnxManifest::fileName).string() +
                                 "\" names the default function \"" + function +
                                 "\", which the folder does not hold");
        }
        return {function, folder / (function + ".onnx")};
    }
    if (functions.size() == 1)
        return {functions.front(), folder / (functions.front() + ".onnx")};
    if (functions.empty())
        throw ModelLoadError("The model folder \"" + folder.string() + "\" holds no " +
                             std::string(singleFile));
    throw ModelLoadError("The model in \"" + folder.string() +
                         "\" has several functions; the configuration must name one");
}

void logProcessorFallback(const std::filesystem::path& folder, ComputeUnits units) {
    if (units == ComputeUnits::cpuOnly)
        return;
    log_sinks::writeSystemLog(log_sinks::SystemLogType::info, "com.harrowmere", "ONNXRuntime",
                              "The model in \"" + folder.string() + "\" asks for the compute units " +
                                  std::string(toString(units)) +
                                  "; it runs on the processor, the only one here");
}

} // namespace

bool isOnnxModelFolder(const std::filesystem::path& folder) {
    return isRegularFile(folder / singleFile) || !functionFiles(folder).empty();
}

bool OnnxBackend::canLoad(const std::filesystem::path& compiledFolder) const {
    return isOnnxModelFolder(compiledFolder);
}

std::unique_ptr<ModelProgram> OnnxBackend::load(const std::filesystem::path& compiledFolder,
                                                const ModelConfiguration& configuration) const {
    const auto manifest = onnx::OnnxManifest::read(compiledFolder);
    auto [function, file] = chooseFunction(compiledFolder, manifest, configuration);
    auto program = std::make_unique<onnx::OnnxProgram>(compiledFolder, file, std::move(function), manifest,
                                                       configuration);
    logProcessorFallback(compiledFolder, configuration.computeUnits);
    return program;
}

bool OnnxBackend::canCompile(const std::filesystem::path& package) const {
    return isOnnxModelFolder(package);
}

void OnnxBackend::compile(const std::filesystem::path& package,
                          const std::filesystem::path& destination) const {
    // The description is checked first, so that a package whose model.json is broken does not compile.
    static_cast<void>(onnx::OnnxManifest::read(package));
    std::vector<std::string> files;
    if (isRegularFile(package / singleFile))
        files.emplace_back(singleFile);
    for (const auto& function : functionFiles(package)) {
        if (function + ".onnx" != singleFile)
            files.push_back(function + ".onnx");
    }
    for (const auto& file : files) {
        // Optimisations that hold on any processor; those for this processor's layout run at each load.
        Ort::SessionOptions options = onnx::sessionOptions(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
        const auto target = destination / file;
        options.SetOptimizedModelFilePath(target.c_str());
        try {
            onnx::openSession(package, package / file, options);
        } catch (...) {
            removeIgnoringErrors(target);
            throw;
        }
    }
    if (isRegularFile(package / onnx::OnnxManifest::fileName)) {
        std::filesystem::copy_file(package / onnx::OnnxManifest::fileName,
                                   destination / onnx::OnnxManifest::fileName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace platform::neural
