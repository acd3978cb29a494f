#pragma once

#include "testing/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace testing_support {

// The bytes as one raw DEFLATE stream of stored (uncompressed) blocks, the simplest stream an inflater
// must read; blocks hold at most 65,535 bytes.
inline std::string rawDeflateStored(std::string_view bytes) {
    std::string out;
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min<std::size_t>(bytes.size() - offset, 65535);
        const bool last = offset + length == bytes.size();
        out += static_cast<char>(last ? 1 : 0); // BFINAL, BTYPE 00
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(bytes.substr(offset, length));
        offset += length;
    } while (offset < bytes.size());
    return out;
}

// A LuxTTS lexicon ("luxtts_en_us_lexicon.tsv.zz", lines of tab-separated fields) and auxiliary JSON
// ("luxtts_en_us_g2p_aux.json") in `folder`; gives both paths.
inline std::pair<std::filesystem::path, std::filesystem::path>
writeLuxTtsG2pFiles(const std::filesystem::path& folder, std::string_view lexiconText,
                    std::string_view auxJson) {
    std::filesystem::create_directories(folder);
    const auto lexicon = folder / "luxtts_en_us_lexicon.tsv.zz";
    const auto aux = folder / "luxtts_en_us_g2p_aux.json";
    writeFile(lexicon, rawDeflateStored(lexiconText));
    writeFile(aux, auxJson);
    return {lexicon, aux};
}

} // namespace testing_support
