#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One tensor of a test safetensors file. Offsets default to the data laid out in order; `offsets` replaces
// them in the header (the data is still written in order), `header` replaces the whole entry.
struct SafetensorsTensor {
    SafetensorsTensor(std::string nameValue, std::string dtypeValue, std::vector<std::int64_t> shapeValue,
                      std::string dataValue)
        : name(std::move(nameValue)), dtype(std::move(dtypeValue)), shape(std::move(shapeValue)),
          data(std::move(dataValue)) {}
    SafetensorsTensor& withOffsets(nlohmann::json begin, nlohmann::json end) {
        offsets = std::pair(std::move(begin), std::move(end));
        return *this;
    }
    SafetensorsTensor& withHeader(nlohmann::json entry) {
        header = std::move(entry);
        return *this;
    }

    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string data;
    std::optional<std::pair<nlohmann::json, nlohmann::json>> offsets;
    std::optional<nlohmann::json> header;
};

struct SafetensorsKnobs {
    static SafetensorsKnobs length(std::uint64_t value) {
        SafetensorsKnobs knobs;
        knobs.headerLength = value;
        return knobs;
    }
    static SafetensorsKnobs text(std::string value) {
        SafetensorsKnobs knobs;
        knobs.headerText = std::move(value);
        return knobs;
    }
    static SafetensorsKnobs extra(nlohmann::json keys) {
        SafetensorsKnobs knobs;
        knobs.extraKeys = std::move(keys);
        return knobs;
    }
    static SafetensorsKnobs truncated(std::size_t bytes) {
        SafetensorsKnobs knobs;
        knobs.truncateBy = bytes;
        return knobs;
    }

    std::optional<std::uint64_t> headerLength; // written in place of the true length
    std::optional<std::string> headerText;     // written in place of the JSON header
    nlohmann::json extraKeys = nlohmann::json::object();
    std::size_t truncateBy = 0; // bytes cut from the end of the file
};

inline std::string floatBytes(const std::vector<float>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

inline std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

inline std::string safetensorsFile(const std::vector<SafetensorsTensor>& tensors,
                                   const SafetensorsKnobs& knobs = {}) {
    nlohmann::json header = knobs.extraKeys;
    std::string data;
    for (const auto& tensor : tensors) {
        const auto begin = static_cast<std::int64_t>(data.size());
        data += tensor.data;
        const auto end = static_cast<std::int64_t>(data.size());
        if (tensor.header) {
            header[tensor.name] = *tensor.header;
            continue;
        }
        nlohmann::json entry = {{"dtype", tensor.dtype}, {"shape", tensor.shape}};
        entry["data_offsets"] = tensor.offsets
                                    ? nlohmann::json::array({tensor.offsets->first, tensor.offsets->second})
                                    : nlohmann::json::array({begin, end});
        header[tensor.name] = entry;
    }
    const std::string text = knobs.headerText ? *knobs.headerText : header.dump();
    const std::uint64_t length = knobs.headerLength ? *knobs.headerLength : text.size();
    std::string file(8, '\0');
    for (int i = 0; i < 8; ++i)
        file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    file += text + data;
    file.resize(file.size() - std::min(knobs.truncateBy, file.size()));
    return file;
}

} // namespace testing_support
