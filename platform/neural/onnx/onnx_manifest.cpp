#include "platform/neural/onnx/onnx_manifest.h"

#include "platform/json.h"
#include "platform/neural/neural_error.h"
#include "platform/quoted_path.h"

#include <fstream>
#include <system_error>

namespace platform::neural::onnx {
namespace {

constexpr std::size_t maxManifestBytes = 1 << 20;

void requireObject(const Json& value, std::string_view path) {
    if (!value.is_object())
        throwDecodeError(path.empty() ? "the top level" : path, "an object");
}

std::vector<std::pair<std::int64_t, std::int64_t>> rangesAt(const JsonObjectReader& reader) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const auto pairs = reader.optional<std::vector<std::vector<std::int64_t>>>("ranges");
    for (std::size_t i = 0; pairs && i < pairs->size(); ++i) {
        const auto& pair = (*pairs)[i];
        if (pair.size() != 2 || pair[0] < 0 || (pair[1] >= 0 && pair[1] < pair[0]))
            throwDecodeError(indexPath(joinPath(reader.path(), "ranges"), i),
                             "[minimum, maximum] with 0 <= minimum <= maximum, or maximum -1 for no limit");
        ranges.emplace_back(pair[0], pair[1]);
    }
    return ranges;
}

OnnxManifest::FunctionDeclaration functionAt(const Json& value, std::string_view path) {
    requireObject(value, path);
    const JsonObjectReader reader(value, path);
    OnnxManifest::FunctionDeclaration function;
    function.outputs = reader.value<std::vector<std::string>>("outputs", {});
    if (const Json* shapes = value.contains("shapes") ? &value.at("shapes") : nullptr;
        shapes && !shapes->is_null()) {
        const std::string shapesPath = joinPath(path, "shapes");
        requireObject(*shapes, shapesPath);
        for (const auto& [name, entry] : shapes->items()) {
            const std::string entryPath = joinPath(shapesPath, name);
            requireObject(entry, entryPath);
            const JsonObjectReader shape(entry, entryPath);
            function.shapes[name] = {shape.optional<Shape>("shape"), rangesAt(shape),
                                     shape.value<std::vector<Shape>>("enumerated", {})};
        }
    }
    return function;
}

OnnxManifest::StateDeclaration stateAt(const Json& value, std::string_view path) {
    requireObject(value, path);
    const JsonObjectReader reader(value, path);
    OnnxManifest::StateDeclaration state;
    state.name = reader.required<std::string>("name");
    state.input = reader.value<std::string>("input", state.name);
    state.output = reader.value<std::string>("output", state.name);
    state.shape = reader.optional<Shape>("shape");
    if (value.contains("update") && !value.at("update").is_null()) {
        const std::string updatePath = joinPath(path, "update");
        requireObject(value.at("update"), updatePath);
        const JsonObjectReader update(value.at("update"), updatePath);
        state.update = OnnxManifest::PositionalUpdate{update.required<std::int64_t>("axis"),
                                                      update.required<std::string>("position")};
    }
    return state;
}

} // namespace

const OnnxManifest::FunctionDeclaration& OnnxManifest::forFunction(std::string_view function) const {
    const auto found = functions.find(function);
    return found == functions.end() ? everyFunction : found->second;
}

OnnxManifest OnnxManifest::read(const std::filesystem::path& folder) {
    const auto file = folder / fileName;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(maxManifestBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!in && !in.eof()) || !std::filesystem::is_regular_file(file, error))
        throw ModelLoadError("Could not read \"" + file.string() + "\"");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxManifestBytes)
        throw ModelLoadError(quotedPath(file) + " is larger than 1 MB");
    return parse(text, file);
}

OnnxManifest OnnxManifest::parse(std::string_view text, const std::filesystem::path& file) {
    try {
        const Json root = parseJson(text);
        requireObject(root, "");
        const JsonObjectReader reader(root, "");
        OnnxManifest manifest;
        manifest.defaultFunction = reader.optional<std::string>("defaultFunction");
        manifest.everyFunction = functionAt(root, "");
        if (root.contains("states") && !root.at("states").is_null()) {
            const Json& states = root.at("states");
            if (!states.is_array())
                throwDecodeError("states", "an array");
            for (std::size_t i = 0; i < states.size(); ++i)
                manifest.states.push_back(stateAt(states[i], indexPath("states", i)));
        }
        if (root.contains("functions") && !root.at("functions").is_null()) {
            requireObject(root.at("functions"), "functions");
            for (const auto& [name, entry] : root.at("functions").items())
                manifest.functions[name] = functionAt(entry, joinPath("functions", name));
        }
        return manifest;
    } catch (const Error& error) {
        throw ModelLoadError(quotedPath(file) + " is not a valid model description: " + error.what());
    }
}

} // namespace platform::neural::onnx
