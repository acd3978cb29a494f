#pragma once

#include "engine/models/repo.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <filesystem>
#include <string>

namespace testing_support::styletts2 {

// Test support for the StyleTTS2 and Tonquil engines. Copies the tiny StyleTTS2 set
// (testing/onnx_models/styletts2.py) into folder, the bucket models only when asked.
inline void placeModelSet(const std::filesystem::path& folder, bool withBuckets) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(testing_support::onnxTestModel("styletts2"))) {
        const std::string name = entry.path().filename().string();
        if (withBuckets || name.find("_fp16_t") == std::string::npos)
            fs::copy(entry.path(), folder / name, fs::copy_options::recursive);
    }
}

// Serves every file of the tiny set from the hub under the StyleTTS2 repository's folder.
inline void serveModelSet(testing_support::FakeModelHub& hub) {
    namespace fs = std::filesystem;
    const fs::path root = testing_support::onnxTestModel("styletts2");
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            hub.addFile(std::string(corvenna::remotePath(corvenna::Repo::styletts2)),
                        std::string(*corvenna::subPath(corvenna::Repo::styletts2)) + "/" +
                            entry.path().lexically_relative(root).generic_string(),
                        {testing_support::readFile(entry.path())});
}

// Copies the tiny Tonquil set of a variant ("micro" or "nano") into folder.
inline void placeTonquilSet(const std::filesystem::path& folder, const std::string& variant) {
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(testing_support::onnxTestModel("tonquil-" + variant), folder,
                          std::filesystem::copy_options::recursive);
}

// Serves the tiny Tonquil set of a variant from the hub under the variant's repository folder.
inline void serveTonquilSet(testing_support::FakeModelHub& hub, corvenna::Repo repo,
                            const std::string& variant) {
    namespace fs = std::filesystem;
    const fs::path root = testing_support::onnxTestModel("tonquil-" + variant);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            hub.addFile(std::string(corvenna::remotePath(repo)),
                        std::string(*corvenna::subPath(repo)) + "/" +
                            entry.path().lexically_relative(root).generic_string(),
                        {testing_support::readFile(entry.path())});
}

} // namespace testing_support::styletts2
