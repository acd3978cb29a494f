#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/canonical_text_map.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The polyphonic characters of the g2pW model and their readings, from "POLYPHONIC_CHARS.txt": one line per
// character and reading ("行" a tab and "ㄏㄤˊ"). The readings, sorted by their scalars, are the labels whose
// positions index the model's scores. Immutable; characters compare under canonical equivalence.
class MandarinPolyphoneCatalog {
public:
    class LoadError : public Error {
    public:
        // "POLYPHONIC_CHARS.txt parse error: <detail>".
        static LoadError malformed(const std::string& detail);

    private:
        using Error::Error;
    };

    // Fails with LoadError at the first line that is not a character, a tab or space, and a reading.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8 text (read and decoding errors pass through as the platform reports them).
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    // The label indices of the character's readings in the order of its lines, or null when it is not listed.
    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(std::int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;
    // A final tone mark ˊ ˇ ˋ ˙ becomes 2, 3, 4, 5; a reading without one gets 1 appended.
    static std::string toneDigitForm(std::string_view reading);

    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const CanonicalTextMap<std::vector<std::int64_t>>& candidatesByChar() const { return candidatesByChar_; }
    const CanonicalTextMap<std::int64_t>& charIndex() const { return charIndex_; }

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    CanonicalTextMap<std::vector<std::int64_t>> candidatesByChar_;
    CanonicalTextMap<std::int64_t> charIndex_;
};

} // namespace corvenna
