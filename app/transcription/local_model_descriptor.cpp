#include "app/transcription/local_model_descriptor.h"

namespace vellorquin {

const std::vector<LocalModelDescriptor>& LocalModelDescriptor::catalog() {
    static const std::vector<LocalModelDescriptor> kCatalog = {
        {"tiny", "Tiny · fastest", "ggml-tiny.bin", 77'691'713,
         "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
        {"base", "Base · lightweight", "ggml-base.bin", 147'951'465,
         "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
        {"small", "Small · balanced", "ggml-small.bin", 487'601'967,
         "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
        {"medium", "Medium · higher accuracy", "ggml-medium.bin", 1'533'763'059,
         "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
    };
    return kCatalog;
}

} // namespace vellorquin
